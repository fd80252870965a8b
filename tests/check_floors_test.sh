#!/usr/bin/env bash
# The floors check on small trees: an include up a floor, one adapter
# including another, and a folder of sources it does not know each fail it;
# an adapter including the product passes.
set -u
check=$(dirname "$0")/check_floors.sh
scratch=${CRESTLINE_TEST_TMP:-${TMPDIR:-/tmp}}/floors-test.$$
trap 'rm -rf "$scratch"' EXIT
failures=0
# expect PASS|FAIL FILE INCLUDE [FILE INCLUDE...]
expect() {
  local want=$1
  shift
  rm -rf "$scratch" && mkdir -p "$scratch"/{core,params,engine,samples,crestline,vst2,lv2plugin}
  while [ $# -gt 0 ]; do
    mkdir -p "$scratch/$(dirname "$1")"
    echo "#include \"$2\"" >>"$scratch/$1"
    shift 2
  done
  local got=PASS
  bash "$check" "$scratch" >/dev/null || got=FAIL
  if [ "$got" != "$want" ]; then
    echo "floors_test: expected $want, got $got for: $(cd "$scratch" && grep -r include . | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
}
expect PASS vst2/entry.cpp crestline/crestline.h lv2plugin/lv2.cpp crestline/crestline.h crestline/a.cpp core/plugin.h
expect PASS engine/a.cpp engine/b.h params/a.cpp core/parameter.h
expect FAIL core/plugin.h vst2/vst2.h
expect FAIL params/a.cpp engine/engine.h
expect FAIL lv2plugin/lv2.cpp vst2/vst2.h
expect FAIL vst2/effect.cpp lv2plugin/ports.h
expect FAIL clap/clap.cpp crestline/crestline.h
[ $failures -eq 0 ] && echo "floors_test: every case as expected"
exit $((failures > 0))
