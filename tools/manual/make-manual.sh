#!/usr/bin/env bash
# make-manual.sh [BUILD]: renders docs/manual.md with its pictures to
# BUILD/manual/index.html (BUILD defaults to build, where `make build` puts
# crestline-render, crestline-manual and the plug-in).
#
# 1. Checks that every parameter and program has its sentences.
# 2. Expands the manual's table markers from the plug-in's own catalogue.
# 3. Runs the commands of the manual's picture blocks (```{.sh .picture}),
#    in the order they appear, from the source folder, as a reader would.
# 4. Converts the page with pandoc and checks that every picture it shows exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build="${1:-build}"
out="$build/manual"
tool="$build/crestline-manual"

command -v pandoc >/dev/null 2>&1 || { echo "make manual: pandoc is not installed (apt-get install pandoc)" >&2; exit 1; }
for program in "$tool" "$build/crestline-render" "$build/crestline-make-sample-kit"; do
  [ -x "$program" ] || { echo "make manual: $program is missing (make build)" >&2; exit 1; }
done

# The install steps are written once, in tools/package/INSTALL.txt; the
# manual (like README.md and the package's README.txt) shows them word for word.
steps=$(sed -n '/^<!-- install steps: tools\/package\/INSTALL.txt -->$/,/^<!-- end of the install steps -->$/p' \
  docs/manual.md | sed '1,2d' | head -n -2)
if [ "$steps" != "$(cat tools/package/INSTALL.txt)" ]; then
  echo "make manual: the install steps in docs/manual.md differ from tools/package/INSTALL.txt" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out/pictures"
"$tool" check docs/manual/controls.txt docs/manual.md
"$tool" tables docs/manual.md docs/manual/controls.txt > "$out/manual.md"

awk '/^```\{\.sh \.picture\}/ { inside = 1; next }
     inside && /^```$/ { inside = 0; print ""; next }
     inside { print }' docs/manual.md > "$out/pictures.sh"
if ! bash -eu -o pipefail "$out/pictures.sh" > "$out/pictures.log" 2>&1; then
  cat "$out/pictures.log" >&2
  echo "make manual: a picture command failed (commands in $out/pictures.sh)" >&2
  exit 1
fi
# The renders are only the pictures' source; the page needs the SVGs alone.
rm -f "$out"/pictures/*.wav.part "$out"/pictures/*.wav
rm -rf "$out/kit"

cp docs/manual/manual.css "$out/manual.css"
pandoc "$out/manual.md" --from markdown --to html5 --standalone --toc --toc-depth=2 \
  --css manual.css --metadata pagetitle="Crestline manual" --output "$out/index.html"
rm -f "$out/manual.md" "$out/pictures.sh"
"$tool" check-pictures "$out/index.html"
echo "make manual: $out/index.html"
