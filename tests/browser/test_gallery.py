#!/usr/bin/env python3
"""test_gallery.py TOOL WORKDIR

Renders the audition page with crestline-render --gallery, checks its links
and files by parsing it, then takes a headless Chromium picture of it and
checks that every program's row shows its plot, its spectrogram (with its
axes, under the plot column for column), its player and its whole summary,
and that the Manual program's row has its Fire press and its drop. Prints "SKIPPED ..." and exits 0 when Chromium is missing, unless
CI=true (then a missing browser is a failure).
"""
import html.parser
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screenshot  # noqa: E402

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.rows, self.links = [], [], []
        self.text_of = None

    def handle_endtag(self, tag):
        self.text_of = None

    def handle_data(self, data):
        if self.text_of and self.rows:
            texts = self.rows[-1].setdefault("text", {})
            texts[self.text_of] = texts.get(self.text_of, "") + data

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        self.text_of = a.get("class") if tag in ("pre", "p") else None
        if tag == "section":
            self.rows.append({"id": a.get("id", ""), "parts": {}})
        for key in ("src", "href"):
            if key in a:
                self.links.append(a[key])
        if self.rows and "style" in a:
            box = dict(re.findall(r"(left|top|width|height):(\d+)px", a["style"]))
            if len(box) == 4:
                rect = tuple(int(box[k]) for k in ("left", "top", "width", "height"))
                name = a.get("class", tag)
                self.rows[-1]["parts"][name] = rect
                if tag == "audio":
                    self.rows[-1]["audio"] = a.get("src", "")


def main(tool, work):
    out = os.path.join(work, "gallery")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    listing = subprocess.run([tool, "--list-programs"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    programs = [l for l in listing.stdout.splitlines() if re.match(r"^\s*\d+  ", l)]
    run = subprocess.run([tool, "--gallery", out, "--bars", "18"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    check(run.returncode == 0, "--gallery exits 0 (%d): %s" % (run.returncode, run.stderr.strip()[-300:]))
    index = os.path.join(out, "index.html")
    check(os.path.isfile(index), "index.html written")
    if failures:
        return 1
    text = open(index, encoding="utf-8").read()
    page = Page()
    page.feed(text)
    check(len(programs) > 0 and len(page.rows) == len(programs),
          "one row per factory program (%d rows, %d programs)" % (len(page.rows), len(programs)))
    check("script" not in page.tags, "no scripts")
    check(not re.search(r"(https?:)?//", " ".join(page.links)), "no link leaves the folder")
    for link in page.links:
        path = os.path.join(out, link)
        check(os.path.isfile(path) and os.path.getsize(path) > 0, "link %s names a file in the folder" % link)
        if link.endswith(".wav"):
            with open(path, "rb") as f:
                head = f.read(12)
            check(head[:4] == b"RIFF" and head[8:12] == b"WAVE", "%s is a WAV file" % link)
        if link.endswith(".svg"):
            check(open(path, encoding="utf-8").read().rstrip().endswith("</svg>"), "%s is a whole SVG" % link)
    descriptions = manual_descriptions()
    for row in page.rows:
        for part in ("plot", "spectrogram", "player", "summary", "command", "description"):
            check(part in row["parts"], "row %s has its %s" % (row["id"], part))
        summary = row.get("text", {}).get("summary", "")
        check("output peak" in summary and "tail:" in summary, "row %s: the summary runs to its end" % row["id"])
        description = row.get("text", {}).get("description", "")
        check(description in descriptions.values() and description,
              "row %s: the manual's line describes the program" % row["id"])
        if "manual" in row["id"]:
            check("Fire pressed" in summary and "drop 1 at bar" in summary,
                  "row %s: Fire is pressed and the drop lands (%s)" % (row["id"], summary.splitlines()[:2]))
    # Over the demo groove with the starter kit no factory program clips, and each summary says so.
    summaries = re.findall(r'<section class="program" id="([^"]+)">.*?<pre class="summary"[^>]*>(.*?)</pre>', text,
                           re.S)
    check(len(summaries) == len(page.rows), "a summary in every row (%d)" % len(summaries))
    for stem, summary in summaries:
        check("clipping: none, no sample reached full scale" in summary,
              "row %s: no clipping (%s)" % (stem, " ".join(l for l in summary.splitlines() if "clip" in l)))
    if failures:
        return 1

    if not screenshot.find_chromium():
        if os.environ.get("CI") == "true":
            check(False, "Chromium is installed (CI=true)")
            return 1
        print("SKIPPED the picture of the page: no Chromium (apt-get install chromium)")
        return 0
    height = max(r["parts"]["spectrogram"][1] + r["parts"]["spectrogram"][3] for r in page.rows) + 20
    image = screenshot.screenshot(index, os.path.join(work, "gallery.png"), 1280, height, 4000)
    white = (255, 255, 255)
    for row in page.rows:
        parts = row["parts"]
        ok, found = screenshot.ink(image, parts["plot"], 0.25, white)
        check(ok, "row %s: the plot is drawn (%.2f of its box)" % (row["id"], found))
        x, y, w, h = parts["spectrogram"]
        picture = (x + int(w * 64 / 1216) + 1, y + int(h * 8 / 268) + 1, int(w * 1120 / 1216) - 2, int(h * 200 / 268) - 2)
        ok, found = screenshot.ink(image, picture, 0.8, white)
        check(ok, "row %s: the spectrogram is drawn (%.2f of its picture)" % (row["id"], found))
        # The player is a rounded grey bar with its buttons drawn darker on it.
        ok, found = screenshot.ink(image, parts["player"], 0.02, white)
        bar, grey = screenshot.ink(image, parts["player"], 0.5, white)
        check(ok and bar, "row %s: the player is drawn (%.2f of its box)" % (row["id"], grey))
        ok, found = screenshot.ink(image, parts["summary"], 0.005, white)
        check(ok, "row %s: the summary is shown" % row["id"])
        # Whole: as many bands of text as the summary has lines, and none cut
        # at the bottom of its box.
        lines = row["text"]["summary"].rstrip("\n").count("\n") + 1
        bands, bottom = text_bands(image, parts["summary"])
        check(bands >= lines and bottom < parts["summary"][3] - 2,
              "row %s: the whole summary is drawn (%d lines of text in pixels, %d in the summary)"
              % (row["id"], bands, lines))
        # The spectrogram's picture spans the plot's own columns, bar for bar,
        # with frequency marks on its left and bar numbers below it.
        # (Rows clear of the level and frequency labels beside both.)
        plot_edges = dark_span(image, parts["plot"], 0.35, not_white)
        picture_edges = dark_span(image, parts["spectrogram"], 0.5, not_white)
        check(plot_edges and picture_edges and abs(plot_edges[0] - picture_edges[0]) <= 2 and
              abs(plot_edges[1] - picture_edges[1]) <= 2,
              "row %s: the spectrogram lies under the plot column for column (%s, %s)"
              % (row["id"], plot_edges, picture_edges))
        x, y, w, h = parts["spectrogram"]
        left = int(w * 64 / 1216) - 3
        ok, found = screenshot.ink(image, (x, y, left, int(h * 0.8)), 0.01, white)
        check(ok, "row %s: the spectrogram's frequencies are marked (%.3f)" % (row["id"], found))
        below = int(h * 208 / 268) + 2
        ok, found = screenshot.ink(image, (x + left + 3, y + below, w - left - 3, h - below), 0.01, white)
        check(ok, "row %s: the spectrogram's bars are numbered (%.3f)" % (row["id"], found))
    return 1 if failures else 0


def manual_descriptions():
    """The "program NAME: TEXT" lines of the manual's sentences."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = {}
    with open(os.path.join(here, "..", "..", "docs", "manual", "controls.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^program ([^:]+): (.+)$", line.rstrip("\n"))
            if m:
                found[m.group(1)] = m.group(2)
    return found


def pixel(image, x, y):
    row = image[2][y]
    return (row[3 * x], row[3 * x + 1], row[3 * x + 2])


def not_white(p):
    return (255 - p[0]) + (255 - p[1]) + (255 - p[2]) > 9


def text_bands(image, rect):
    """Bands of rows with ink in the rectangle, and the last inked row."""
    x, y, w, h = rect
    bands, inked_before, last = 0, False, -1
    for dy in range(h):
        inked = any(sum(abs(c - 255) for c in pixel(image, x + dx, y + dy)) > 120 for dx in range(w))
        if inked and not inked_before:
            bands += 1
        if inked:
            last = dy
        inked_before = inked
    return bands, last


def dark_span(image, rect, height_fraction, matches):
    """First and last column, in the row at height_fraction of the rectangle, whose pixel matches."""
    x, y, w, h = rect
    row = y + int(h * height_fraction)
    columns = [dx for dx in range(w) if matches(pixel(image, x + dx, row))]
    return (columns[0], columns[-1]) if columns else None


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        sys.exit(2)
    status = main(sys.argv[1], sys.argv[2])
    print("gallery: %d failures" % len(failures))
    sys.exit(status)
