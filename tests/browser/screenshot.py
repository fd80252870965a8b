#!/usr/bin/env python3
"""Takes a picture of a local HTML page in headless Chromium and checks its pixels.

    screenshot.py PAGE.html OUT.png [--size WIDTH,HEIGHT] [--wait-ms MS]
                  [--ink X,Y,W,H[,FRACTION]]... [--colour X,Y,W,H,#RRGGBB[,FRACTION[,TOLERANCE]]]...

PAGE.html is opened from disk (file://), with no network, in a window of
WIDTH x HEIGHT CSS pixels (default 1280,2000; the picture is exactly that size,
so make it tall enough for the part of the page you check). The picture is
written to OUT.png.

Checks, each a rectangle in page pixels from the top left corner:
  --ink X,Y,W,H[,FRACTION]   at least FRACTION (default 0.02) of the pixels in
                             the rectangle are not the page background (the
                             colour of the picture's top left pixel), i.e.
                             something was drawn there
  --colour X,Y,W,H,#RRGGBB[,FRACTION[,TOLERANCE]]
                             at least FRACTION (default 0.02) of the pixels are
                             within TOLERANCE (default 24 per channel) of the colour

Prints one line per check ("ok ..." or "FAIL ...") and exits 0 when every check
passed, 1 when one failed, 2 when Chromium or the page could not be used.

Chromium is looked for as $CHROMIUM, chromium, chromium-browser, google-chrome.
It runs with a new empty profile that is removed afterwards, and with
--no-sandbox only when run as root (Chromium refuses to start as root without it).

As a module: screenshot(page, out_png, width, height) -> (width, height, rows)
and read_png(path) -> (width, height, rows), rows a list of bytes objects of
R, G, B per pixel, for callers that want checks of their own.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CHROMIUM_FLAGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--hide-scrollbars", "--mute-audio", "--force-device-scale-factor=1",
]


def find_chromium():
    for name in [os.environ.get("CHROMIUM", ""), "chromium", "chromium-browser", "google-chrome"]:
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def read_png(path):
    """Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what Chromium writes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG file")
    at, idat, header = 8, [], None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        raise ValueError(path + " has no PNG header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("%s: only 8-bit RGB/RGBA non-interlaced PNG is read" % path)
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * step
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for i in range(step, stride):
                line[i] = (line[i] + line[i - step]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = previous[i]
                c = previous[i - step] if i >= step else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if step == 4:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[0::4], line[1::4], line[2::4]
            rows.append(bytes(rgb))
        else:
            rows.append(bytes(line))
    return width, height, rows


def screenshot(page, out_png, width=1280, height=2000, wait_ms=1500):
    chromium = find_chromium()
    if not chromium:
        raise RuntimeError("no Chromium found (apt-get install chromium)")
    profile = tempfile.mkdtemp(prefix="crestline-chromium-")
    try:
        command = [chromium] + CHROMIUM_FLAGS + [
            "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
            "--virtual-time-budget=%d" % wait_ms, "--screenshot=" + os.path.abspath(out_png),
            "file://" + os.path.abspath(page)]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        if os.path.exists(out_png):
            os.remove(out_png)
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if not os.path.exists(out_png):
            raise RuntimeError("Chromium wrote no screenshot (exit %d): %s" % (
                result.returncode, result.stderr.decode(errors="replace").strip()[-400:]))
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return read_png(out_png)


def fraction_where(image, rect, matches):
    width, height, rows = image
    x, y, w, h = rect
    x0, y0, x1, y1 = max(0, x), max(0, y), min(width, x + w), min(height, y + h)
    if x1 <= x0 or y1 <= y0:
        return 0.0
    hits = 0
    for row in rows[y0:y1]:
        for i in range(x0 * 3, x1 * 3, 3):
            if matches(row[i], row[i + 1], row[i + 2]):
                hits += 1
    return hits / float((x1 - x0) * (y1 - y0))


def ink(image, rect, fraction=0.02, background=None):
    if background is None:
        row = image[2][0]
        background = (row[0], row[1], row[2])
    br, bg, bb = background
    found = fraction_where(image, rect, lambda r, g, b: abs(r - br) + abs(g - bg) + abs(b - bb) > 24)
    return found >= fraction, found


def colour(image, rect, rgb, fraction=0.02, tolerance=24):
    cr, cg, cb = rgb
    found = fraction_where(image, rect, lambda r, g, b: abs(r - cr) <= tolerance and abs(g - cg) <= tolerance
                           and abs(b - cb) <= tolerance)
    return found >= fraction, found


def main(argv):
    args, checks = [], []
    size, wait_ms = (1280, 2000), 1500
    i = 0
    while i < len(argv):
        word = argv[i]
        if word in ("--size", "--wait-ms", "--ink", "--colour") and i + 1 < len(argv):
            value = argv[i + 1]
            i += 2
            if word == "--size":
                size = tuple(int(v) for v in value.split(","))
            elif word == "--wait-ms":
                wait_ms = int(value)
            else:
                checks.append((word, value))
            continue
        if word.startswith("--"):
            print("screenshot.py: unknown option " + word, file=sys.stderr)
            return 2
        args.append(word)
        i += 1
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        image = screenshot(args[0], args[1], size[0], size[1], wait_ms)
    except (RuntimeError, ValueError, OSError, subprocess.TimeoutExpired) as e:
        print("screenshot.py: %s" % e, file=sys.stderr)
        return 2
    failed = 0
    for kind, value in checks:
        parts = value.split(",")
        rect = tuple(int(v) for v in parts[:4])
        if kind == "--ink":
            ok, found = ink(image, rect, float(parts[4]) if len(parts) > 4 else 0.02)
        else:
            hexa = parts[4].lstrip("#")
            rgb = tuple(int(hexa[j:j + 2], 16) for j in (0, 2, 4))
            ok, found = colour(image, rect, rgb, float(parts[5]) if len(parts) > 5 else 0.02,
                               int(parts[6]) if len(parts) > 6 else 24)
        print("%s %s %s: %.3f of the pixels" % ("ok" if ok else "FAIL", kind[2:], value, found))
        failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
