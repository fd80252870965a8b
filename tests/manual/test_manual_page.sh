#!/usr/bin/env bash
# test_manual_page.sh BUILD/manual/index.html
#
# The built manual shows only pictures that exist and are whole SVG files
# (crestline-manual check-pictures), and headless Chromium, drawing the page
# through tests/browser/screenshot.py, draws its plots and spectrograms
# (check_page.py). Without the browser check's script, python3 or Chromium the
# browser part is SKIPPED; with CI=true a skip is a failure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ $# -eq 1 ] || { echo "usage: test_manual_page.sh BUILD/manual/index.html" >&2; exit 2; }
page="$1"
build="$(cd "$(dirname "$page")/.." && pwd)"

"$build/crestline-manual" check-pictures "$page" || { echo "FAIL manual pictures"; exit 1; }
echo "PASS manual pictures"

skip() {
  echo "SKIPPED manual page in the browser: $1"
  if [ "${CI:-}" = "true" ]; then echo "CI=true: a skipped check is a failure"; exit 1; fi
  exit 0
}
shot="$root/tests/browser/screenshot.py"
[ -f "$shot" ] || skip "tests/browser/screenshot.py is not in this tree"
command -v python3 >/dev/null 2>&1 || skip "python3 is not installed"
python3 "$here/check_page.py" "$shot" "$page" "$build/manual-page.png"
case $? in
  0) echo "PASS manual page in the browser ($build/manual-page.png)" ;;
  2) skip "the browser could not draw the page" ;;
  *) echo "FAIL manual page in the browser ($build/manual-page.png)"; exit 1 ;;
esac
