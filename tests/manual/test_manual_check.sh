#!/usr/bin/env bash
# test_manual_check.sh TOOL SOURCE_DIR
#
# The manual's check passes on the committed texts and names each gap it is
# shown: a family pattern's line removed (both Riser lanes' Density), a
# program's line removed, a status text's line removed, a line that matches
# nothing, an id that two lines match, and a parameter left out of every
# reference table.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: test_manual_check.sh TOOL SOURCE_DIR" >&2; exit 2; }
tool="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

"$tool" check "$src/docs/manual/controls.txt" "$src/docs/manual.md" >/dev/null 2>&1 || {
  echo "FAIL the committed manual does not pass its check"; failed=1; }

# expect_gap NAME CONTROLS MANUAL MESSAGE...: the check fails and prints every MESSAGE.
expect_gap() {
  local name="$1" controls="$2" manual="$3"
  shift 3
  if "$tool" check "$controls" "$manual" >"$work/out" 2>&1; then
    echo "FAIL $name: the check passed"; failed=1; return
  fi
  for message in "$@"; do
    grep -qF -- "$message" "$work/out" || { echo "FAIL $name: no \"$message\" in:"; cat "$work/out"; failed=1; }
  done
}

grep -v '^sl\[23\]dens: ' "$src/docs/manual/controls.txt" > "$work/no-density.txt"
expect_gap "family line removed" "$work/no-density.txt" "$src/docs/manual.md" \
  "parameter sl2dens (Riser 1 Density) has no entry" "parameter sl3dens (Riser 2 Density) has no entry"

grep -v '^program Glitch Storm: ' "$src/docs/manual/controls.txt" > "$work/no-program.txt"
expect_gap "program line removed" "$work/no-program.txt" "$src/docs/manual.md" \
  "program \"Glitch Storm\" has no entry"

grep -v '^status gap: ' "$src/docs/manual/controls.txt" > "$work/no-status.txt"
expect_gap "status line removed" "$work/no-status.txt" "$src/docs/manual.md" "\"status gap\" has no entry"

{ cat "$src/docs/manual/controls.txt"; echo "sl9dens: a lane that does not exist"; echo "lane0?_3: twice"; } \
  > "$work/extra.txt"
expect_gap "stale and doubled lines" "$work/extra.txt" "$src/docs/manual.md" \
  "sl9dens matches no parameter or program" "parameter lane00_3 matches lane00_*, lane0?_3"

sed 's/^<!-- controls noise swelllen shep shepspeed -->$/<!-- controls noise swelllen -->/' "$src/docs/manual.md" \
  > "$work/no-table.md"
expect_gap "table marker removed" "$src/docs/manual/controls.txt" "$work/no-table.md" \
  "parameter shep is in 0 reference tables of the manual, not 1"

[ $failed -eq 0 ] && echo "PASS the manual's check passes and finds every gap it is shown"
exit $failed
