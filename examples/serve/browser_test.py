#!/usr/bin/env python3
"""Opens the sample site, served by ko_serve, in headless Chromium and checks
that the page rendered with its stylesheet (the page's background colour comes
from css/site.css) and its image (the orange of img/logo.png).

    browser_test.py KO_SERVE

Exits with 77 (skipped) when Chromium is not installed.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIPPED = 77
BACKGROUND = (244, 247, 249)  # body { background: #f4f7f9 } in css/site.css
LOGO = (230, 126, 34)         # the disc of img/logo.png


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
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("chromium is not installed: skipped")
        return SKIPPED
    server = subprocess.Popen([sys.argv[1], "0"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().rsplit(":", 1)[1])
        with tempfile.TemporaryDirectory() as scratch:
            shot = os.path.join(scratch, "page.png")
            browser = subprocess.run(
                [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + os.path.join(scratch, "profile"), "--hide-scrollbars",
                 "--window-size=800,600", "--virtual-time-budget=10000", "--screenshot=" + shot,
                 "http://127.0.0.1:%d/" % port],
                capture_output=True, text=True, timeout=180)
            if not os.path.exists(shot):
                print("no screenshot:", browser.returncode, browser.stderr[-2000:])
                return 1
            width, height, rows = decode_png(shot)
    finally:
        server.terminate()
        server.wait()

    pixels = [pixel for row in rows for pixel in row]
    background = sum(1 for p in pixels if p == BACKGROUND)
    logo = sum(1 for p in pixels if p == LOGO)
    print("%dx%d screenshot: %d background pixels, %d logo pixels" % (width, height, background, logo))
    if background < len(pixels) // 2:
        print("the stylesheet's background is missing")
        return 1
    if logo < 1000:
        print("the logo is missing")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
