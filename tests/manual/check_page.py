#!/usr/bin/env python3
"""Draws the manual's page in headless Chromium and finds its pictures in the picture.

    check_page.py SCREENSHOT_MODULE PAGE.html OUT.png [--height PIXELS] [--plots N] [--spectrograms N]

SCREENSHOT_MODULE is tests/browser/screenshot.py (its screenshot() and the PNG
reader). The page is drawn 1280 pixels wide and PIXELS tall (default 16000);
in that picture every band of rows that the waveform plots of crestline-render
fill (their dark blue waveform) and every band that a spectrogram fills (its
16-colour palette over most of the width) is counted. At least N of each
must be drawn (defaults 4 and 4): a picture that is missing, cannot be read or
is drawn empty leaves a band out.

Prints the bands found; exits 0 when enough were found, 1 when not, 2 when the
browser or the page could not be used.
"""
import importlib.util
import sys

# The spectrogram palette of tools/manual/spectrogram.cpp, quiet to loud; the
# brightest entry is left out (pale yellow is close to other pale colours).
PALETTE = [(8, 8, 24), (18, 12, 52), (36, 14, 84), (58, 14, 104), (82, 18, 112), (106, 24, 112),
           (130, 32, 106), (154, 42, 96), (178, 54, 82), (200, 70, 64), (220, 90, 44), (236, 114, 26),
           (246, 142, 14), (250, 174, 30), (250, 206, 80)]
WAVEFORM = (30, 58, 138)  # crestline-render's plot: the waveform's fill


def near(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def bands(rows, width, test, share, least_rows):
    """Runs of at least least_rows rows in which `share` of the sampled pixels pass `test`."""
    found, start = [], None
    xs = range(width // 6, width * 5 // 6, 7)
    for y, row in enumerate(rows + [None]):
        hit = False
        if row is not None:
            count = sum(1 for x in xs if test(row[3 * x], row[3 * x + 1], row[3 * x + 2]))
            hit = count >= share * len(xs)
        if hit and start is None:
            start = y
        elif not hit and start is not None:
            if y - start >= least_rows:
                found.append((start, y))
            start = None
    return found


def main(argv):
    args, options = [], {"--height": 16000, "--plots": 4, "--spectrograms": 4}
    i = 0
    while i < len(argv):
        if argv[i] in options and i + 1 < len(argv):
            options[argv[i]] = int(argv[i + 1])
            i += 2
            continue
        args.append(argv[i])
        i += 1
    if len(args) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    found = importlib.util.spec_from_file_location("screenshot", args[0])
    shot = importlib.util.module_from_spec(found)
    found.loader.exec_module(shot)
    try:
        width, height, rows = shot.screenshot(args[1], args[2], 1280, options["--height"])
    except Exception as e:  # the browser is missing or failed
        print("check_page.py: %s" % e, file=sys.stderr)
        return 2

    spectrograms = bands(rows, width, lambda r, g, b: any(near((r, g, b), c, 20) for c in PALETTE), 0.6, 60)
    plots = bands(rows, width, lambda r, g, b: near((r, g, b), WAVEFORM, 40), 0.05, 40)
    print("spectrograms drawn at rows %s" % ", ".join("%d-%d" % band for band in spectrograms))
    print("waveform plots drawn at rows %s" % ", ".join("%d-%d" % band for band in plots))
    ok = len(spectrograms) >= options["--spectrograms"] and len(plots) >= options["--plots"]
    print("%s: %d spectrograms (at least %d) and %d plots (at least %d) in the first %d rows of the page" % (
        "ok" if ok else "FAIL", len(spectrograms), options["--spectrograms"], len(plots), options["--plots"],
        height))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
