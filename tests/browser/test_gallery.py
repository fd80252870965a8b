#!/usr/bin/env python3
"""test_gallery.py TOOL WORKDIR

Renders the audition page with crestline-render --gallery, checks its links
and files by parsing it, then takes a headless Chromium picture of it and
checks that every program's row shows its plot, its spectrogram and its
player. Prints "SKIPPED ..." and exits 0 when Chromium is missing, unless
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

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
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
        if link.endswith(".bmp"):
            with open(path, "rb") as f:
                check(f.read(2) == b"BM", "%s is a BMP picture" % link)
    for row in page.rows:
        for part in ("plot", "spectrogram", "player", "summary", "command"):
            check(part in row["parts"], "row %s has its %s" % (row["id"], part))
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
        ok, found = screenshot.ink(image, parts["spectrogram"], 0.8, white)
        check(ok, "row %s: the spectrogram is drawn (%.2f of its box)" % (row["id"], found))
        # The player is a rounded grey bar with its buttons drawn darker on it.
        ok, found = screenshot.ink(image, parts["player"], 0.02, white)
        bar, grey = screenshot.ink(image, parts["player"], 0.5, white)
        check(ok and bar, "row %s: the player is drawn (%.2f of its box)" % (row["id"], grey))
        ok, found = screenshot.ink(image, parts["summary"], 0.005, white)
        check(ok, "row %s: the summary is shown" % row["id"])
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        sys.exit(2)
    status = main(sys.argv[1], sys.argv[2])
    print("gallery: %d failures" % len(failures))
    sys.exit(status)
