#!/usr/bin/env python3
"""Opens the sample site in headless Chromium and checks, on a screenshot, that
the page rendered with its stylesheet (the page's background colour comes from
css/site.css), its image (the orange of img/logo.png), and its module script
js/app.mjs, which shows a box in the colour that wasm/colour.wasm returns and
two solid squares in font/block.woff2 once both have loaded. Chromium runs
neither a module script nor instantiateStreaming() unless the server sends
their JavaScript and application/wasm content types; it takes a font of any
type, so the font's font/woff2 is checked with a request of its own.

    browser_test.py SERVER [ARGS...]

runs SERVER ARGS... (SERVER 0 when no ARGS are given, as ko_serve takes its
port), waits for the line "listening on ADDRESS:PORT" on its standard output,
opens http://127.0.0.1:PORT/ and stops the server at the end. Exits with 0
when the page rendered, 1 when not, and 77 (skipped) when Chromium is not
installed.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.request
import zlib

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


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("chromium is not installed: skipped")
        return SKIPPED
    command = sys.argv[1:] if len(sys.argv) > 2 else [sys.argv[1], "0"]
    server = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        port = None
        for line in server.stdout:
            if line.startswith("listening on "):
                port = int(line.rsplit(":", 1)[1])
                break
        if port is None:
            print("the server ended without printing \"listening on ADDRESS:PORT\":", " ".join(command))
            return 1
        with urllib.request.urlopen("http://127.0.0.1:%d/font/block.woff2" % port, timeout=60) as response:
            font_type = response.headers.get("Content-Type")
        with tempfile.TemporaryDirectory() as scratch:
            shot = os.path.join(scratch, "page.png")
            browser = subprocess.run(
                [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--enable-logging=stderr", "--user-data-dir=" + os.path.join(scratch, "profile"),
                 "--hide-scrollbars", "--window-size=800,600", "--virtual-time-budget=10000",
                 "--screenshot=" + shot, "http://127.0.0.1:%d/" % port],
                capture_output=True, text=True, timeout=180)
            if not os.path.exists(shot):
                print("no screenshot:", browser.returncode, browser.stderr[-2000:])
                return 1
            width, height, rows = decode_png(shot)
    finally:
        server.terminate()
        server.wait()

    pixels = [pixel for row in rows for pixel in row]
    counts = {colour: sum(1 for p in pixels if p == colour) for colour in (BACKGROUND, LOGO, BOX, BLOCKS)}
    print("%dx%d screenshot: %d background pixels, %d logo pixels, %d box pixels, %d square pixels"
          % (width, height, counts[BACKGROUND], counts[LOGO], counts[BOX], counts[BLOCKS]))
    missing = []
    if font_type != "font/woff2":
        missing.append("font/woff2 as the content type of font/block.woff2 (it came as %s)" % font_type)
    if counts[BACKGROUND] < len(pixels) // 2:
        missing.append("the stylesheet's background (css/site.css)")
    if counts[LOGO] < 1000:
        missing.append("the logo (img/logo.png)")
    if counts[BOX] < 1500:
        missing.append("the box in the colour from wasm/colour.wasm (js/app.mjs did not run or the wasm did not load)")
    if counts[BLOCKS] < 2000:
        missing.append("the squares of font/block.woff2 (js/app.mjs did not run, or the wasm or the font did not load)")
    if missing:
        print("missing: " + "; ".join(missing))
        console = [line for line in browser.stderr.splitlines() if "CONSOLE" in line or "ERROR" in line]
        print("\n".join(console[-20:]) or "nothing in the browser's log")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
