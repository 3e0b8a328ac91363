#!/usr/bin/env python3
"""Opens the sample site in headless Chromium and checks, on a screenshot, that
the page rendered with its stylesheet (the page's background colour comes from
css/site.css), its image (the orange of img/logo.png), and its module script
js/app.mjs, which shows a box in the colour that wasm/colour.wasm returns and
two solid squares in font/block.woff2 once both have loaded. Chromium runs
neither a module script nor instantiateStreaming() unless the server sends
their JavaScript and application/wasm content types; it takes a font of any
type, so the font's font/woff2 is checked with a request of its own.

The page is opened twice: as Chromium asks for it ("Accept-Encoding: gzip,
deflate, br, zstd", over http://127.0.0.1 too, so that the server sends its
brotli copies), and through a proxy of this script's that asks the server
for zstd alone, so that Chromium receives and decodes the zstd copies; the
proxy checks that the stylesheet, the page and the script came as zstd.

    browser_test.py SERVER [ARGS...]

runs SERVER ARGS... (SERVER 0 when no ARGS are given, as ko_serve takes its
port), waits for the line "listening on ADDRESS:PORT" on its standard output,
opens http://127.0.0.1:PORT/ and stops the server at the end. Exits with 0
when the page rendered, 1 when not, and 77 (skipped) when Chromium is not
installed.
"""

import http.client
import http.server
import os
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from listening_server import chromium_and_server_command, listening_server  # noqa: E402

SKIPPED = 77
BACKGROUND = (244, 247, 249)  # body { background: #f4f7f9 } in css/site.css
LOGO = (230, 126, 34)         # the disc of img/logo.png
BOX = (142, 68, 173)          # 0x8e44ad, what colour() in wasm/colour.wasm returns
BLOCKS = (39, 174, 96)        # .blocks { color: #27ae60 }, the squares of font/block.woff2


def decode_png(path):
    """Pixels of an 8-bit RGB or RGBA PNG, as (width, height, list of rows of (r, g, b))."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, idat = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                nearest = min((abs(p - left), 0, left), (abs(p - up), 1, up), (abs(p - corner), 2, corner))[2]
                line[i] = (line[i] + nearest) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class ZstdProxy(http.server.ThreadingHTTPServer):
    """A proxy on a free port of 127.0.0.1 that passes Chromium's requests for
    the server (at 127.0.0.1:`port`, and nowhere else: any other request is
    refused) on with "Accept-Encoding: zstd", and the responses back as they
    came, noting the Accept-Encoding values Chromium sent and the
    Content-Encoding of each response by path."""

    def __init__(self, port):
        self.port = port
        self.offered = set()
        self.codings = {}
        super().__init__(("127.0.0.1", 0), ZstdProxyHandler)


class ZstdProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        if (target.hostname, target.port) != ("127.0.0.1", self.server.port):
            self.send_error(403)
            return
        headers = {name: value for name, value in self.headers.items()
                   if name.lower() not in ("accept-encoding", "connection", "proxy-connection", "keep-alive")}
        self.server.offered.add(self.headers.get("Accept-Encoding"))
        headers["Accept-Encoding"] = "zstd"
        upstream = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        upstream.request("GET", target.path + ("?" + target.query if target.query else ""), headers=headers)
        response = upstream.getresponse()
        body = response.read()
        upstream.close()
        self.server.codings[target.path] = response.getheader("Content-Encoding")
        self.send_response(response.status, response.reason)
        for name, value in response.getheaders():
            if name.lower() not in ("connection", "keep-alive", "transfer-encoding", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def render(chromium, port, scratch, proxy=None):
    """The page as Chromium shows it, (width, height, rows, browser's stderr);
    through `proxy` (a port) where given, loopback addresses included."""
    shot = os.path.join(scratch, "page.png")
    if os.path.exists(shot):
        os.unlink(shot)
    through = ["--proxy-server=http://127.0.0.1:%d" % proxy, "--proxy-bypass-list=<-loopback>"] if proxy else []
    browser = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--enable-logging=stderr", "--user-data-dir=" + os.path.join(scratch, "profile%d" % (proxy or 0)),
         "--hide-scrollbars", "--window-size=800,600", "--virtual-time-budget=10000",
         "--screenshot=" + shot] + through + ["http://127.0.0.1:%d/" % port],
        capture_output=True, text=True, timeout=180)
    if not os.path.exists(shot):
        print("no screenshot:", browser.returncode, browser.stderr[-2000:])
        return None
    return decode_png(shot) + (browser.stderr,)


def missing_from(rendered):
    """What the screenshot lacks of the page, as a list of descriptions."""
    width, height, rows, log = rendered
    pixels = [pixel for row in rows for pixel in row]
    counts = {colour: sum(1 for p in pixels if p == colour) for colour in (BACKGROUND, LOGO, BOX, BLOCKS)}
    print("%dx%d screenshot: %d background pixels, %d logo pixels, %d box pixels, %d square pixels"
          % (width, height, counts[BACKGROUND], counts[LOGO], counts[BOX], counts[BLOCKS]))
    missing = []
    if counts[BACKGROUND] < len(pixels) // 2:
        missing.append("the stylesheet's background (css/site.css)")
    if counts[LOGO] < 1000:
        missing.append("the logo (img/logo.png)")
    if counts[BOX] < 1500:
        missing.append("the box in the colour from wasm/colour.wasm (js/app.mjs did not run or the wasm did not load)")
    if counts[BLOCKS] < 2000:
        missing.append("the squares of font/block.woff2 (js/app.mjs did not run, or the wasm or the font did not load)")
    if missing:
        console = [line for line in log.splitlines() if "CONSOLE" in line or "ERROR" in line]
        print("\n".join(console[-20:]) or "nothing in the browser's log")
    return missing


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    chromium, command = chromium_and_server_command(sys.argv[1:])
    if not chromium:
        return SKIPPED
    with listening_server(command) as port:
        if port is None:
            return 1
        with urllib.request.urlopen("http://127.0.0.1:%d/font/block.woff2" % port, timeout=60) as response:
            font_type = response.headers.get("Content-Type")
        proxy = ZstdProxy(port)
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        with tempfile.TemporaryDirectory() as scratch:
            direct = render(chromium, port, scratch)
            zstd = render(chromium, port, scratch, proxy.server_address[1])
        proxy.shutdown()
    if direct is None or zstd is None:
        return 1

    print("through the proxy, Chromium offered %s; came as zstd: %s" % (
        " | ".join(sorted(map(str, proxy.offered))),
        " ".join(sorted(path for path, coding in proxy.codings.items() if coding == "zstd"))))
    missing = []
    if font_type != "font/woff2":
        missing.append("font/woff2 as the content type of font/block.woff2 (it came as %s)" % font_type)
    missing += missing_from(direct)
    missing += ["with zstd: " + what for what in missing_from(zstd)]
    if not proxy.offered or any("zstd" not in (offered or "") for offered in proxy.offered):
        missing.append("zstd in every Accept-Encoding of Chromium's (it sent %s)" % sorted(map(str, proxy.offered)))
    for path in ("/", "/css/site.css", "/js/app.mjs"):
        if proxy.codings.get(path) != "zstd":
            missing.append("%s as zstd through the proxy (it came as %s)" % (path, proxy.codings.get(path)))
    if missing:
        print("missing: " + "; ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
