#!/usr/bin/env bash
# run-suites.sh LOGDIR SUITE[+SUITE...]...
#
# Runs the make targets side by side, each on its own (its own -j JOBS, no
# shared jobserver), with its whole output in LOGDIR/SUITE.log; suites joined
# by "+" share a build tree and run one after the other. Prints one
# line per suite as it ends: its verdict, its time and ctest's count; then,
# for each suite that failed, its log without the lines of progress (the
# compiler's "[ 42%] Building ..." and ctest's passing tests), so that what
# failed is shown in full. Exits 1 when a suite failed.
set -u

logs="$1"
shift
mkdir -p "$logs"
make="${MAKE:-make}"
# The suites are top-level builds of their own: without the caller's
# jobserver, whose -j would clash with each suite's own.
flags=$(printf '%s' "${MAKEFLAGS:-}" | sed -E 's/(^| )-j[0-9]*( |$)/ /g; s/--jobserver-(auth|fds)=[^ ]*//g')

started=$(date +%s)
suites=()
for group in "$@"; do
  IFS=+ read -r -a members <<<"$group"
  suites+=("${members[@]}")
  for suite in "${members[@]}"; do rm -f "$logs/$suite.status"; done
  (
    for suite in "${members[@]}"; do
      begin=$(date +%s)
      MAKEFLAGS="$flags" "$make" --no-print-directory "$suite" >"$logs/$suite.log" 2>&1
      status=$?
      echo "$status $(($(date +%s) - begin))" >"$logs/$suite.status"
    done
  ) &
done
set -- "${suites[@]}"

# A log's lines that say nothing about a failure.
progress='^\[ *[0-9]+%\] |^Scanning dependencies of target |^Consolidate compiler generated dependencies |'
progress+='^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$'

failed=()
pending=("$@")
while [ ${#pending[@]} -gt 0 ]; do
  still=()
  for suite in "${pending[@]}"; do
    if [ ! -s "$logs/$suite.status" ]; then
      still+=("$suite")
      continue
    fi
    read -r status seconds <"$logs/$suite.status"
    count=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$logs/$suite.log" | tail -n 1)
    skipped=$(grep -E '^SKIPPED ' "$logs/$suite.log" | head -n 1)
    verdict=passed
    [ "$status" = 0 ] || { verdict=FAILED; failed+=("$suite"); }
    printf '%-12s %-7s %4ds  %s\n' "$suite" "$verdict" "$seconds" "${skipped:-${count:-$logs/$suite.log}}"
  done
  pending=("${still[@]+"${still[@]}"}")
  [ ${#pending[@]} -gt 0 ] && sleep 1
done
wait

for suite in "${failed[@]+"${failed[@]}"}"; do
  echo
  echo "=== $suite failed; its log without the progress lines (whole log: $logs/$suite.log)"
  grep -Ev "$progress" "$logs/$suite.log"
done
echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "make test: ${#failed[@]} of $# suites failed: ${failed[*]}"
  exit 1
fi
echo "make test: all $# suites passed in $(($(date +%s) - started))s ($*); logs in $logs/"
