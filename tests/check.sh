#!/usr/bin/env bash
# check.sh BUILD JOBS SUITE...: runs each suite's tests (its ctest label) in the
# build folder BUILD, JOBS at a time, and prints one line per suite; the whole
# output of every test that failed follows its suite's line. Exits 1 when any
# test failed or a suite had no tests. Each suite's full log stays in
# BUILD/check-SUITE.log.
set -u
build=$1
jobs=$2
shift 2
status=0
for suite in "$@"; do
  log="$build/check-$suite.log"
  start=$(date +%s%N)
  (cd "$build" && ctest -L "^$suite\$" -j "$jobs" --output-on-failure) >"$log" 2>&1
  rc=$?
  tenths=$((($(date +%s%N) - start) / 100000000))
  took="$((tenths / 10)).$((tenths % 10)) s"
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log")
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$log")
  skipped=$(grep -c '(Skipped)$' "$log")
  note=""
  [ "$skipped" -gt 0 ] && note=" ($skipped skipped)"
  if [ -z "$total" ]; then
    printf '%-5s no tests ran (%s)\n' "$suite" "$took"
    cat "$log"
    status=1
  elif [ "$rc" -eq 0 ]; then
    printf '%-5s %4d passed%s  %s\n' "$suite" "$total" "$note" "$took"
  else
    printf '%-5s %4d run, %d FAILED%s  %s\n' "$suite" "$total" "$failed" "$note" "$took"
    # Each failed test's status line and everything it printed, up to the next test's line.
    awk '/\*\*\*(Failed|Exception|Timeout)|\*\*\*Not Run| Not Run / { on = 1; print; next }
         /^ *Start +[0-9]+: |^ *[0-9]+\/[0-9]+ Test +#|^[0-9]+% tests passed/ { on = 0 }
         on' "$log"
    sed -n '/^The following tests FAILED:/,$p' "$log" | grep -v '^Errors while running CTest'
    status=1
  fi
done
exit $status
