#!/usr/bin/env bash
# The plug-in's cost beside a user's usual alternative for a reverb and an
# echo alone: Debian's sox with "reverb" and "echo" on the same audio, measured
# in the same run. Prints CPU nanoseconds per frame and the ratio of the
# plug-in's cost to sox's for the default program and the worst case.
#
#   bench/compare.sh [BUILD_DIR]      (default: build, as `make bench` leaves it)
#
# The audio is 60 s of stereo 48 kHz float (pink noise under a 55 Hz tone).
# sox's cost is its CPU time for the chain minus its CPU time for reading the
# same file through a unity gain; each figure is the best of three runs. The
# plug-in renders the file in 128-frame blocks at 128 BPM through the default
# program and the worst case of bench/bench_host.h, the demo kit loaded.
set -euo pipefail

build=${1:-build}
bench="$build/bench/crestline_bench"
if [ ! -x "$bench" ]; then
  echo "compare.sh: $bench not found; build it with: make bench (or -DCRESTLINE_BENCH=ON)" >&2
  exit 2
fi
if ! command -v sox >/dev/null 2>&1; then
  echo "compare.sh: sox is not installed (apt-get install sox)" >&2
  exit 2
fi

# Both sides on the same single core (BENCH_CPU, default 1) where taskset exists.
pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "${BENCH_CPU:-1}"); fi

seconds=60
rate=48000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export CRESTLINE_TEST_TMP="$tmp"
input="$tmp/in.wav"
sox -q -n -r "$rate" -c 2 -b 32 -e floating-point "$input" synth "$seconds" pinknoise sine 55 \
  remix 1,2 1,2 vol 0.3

# Best user + system CPU seconds of three runs of a command.
best_cpu() {
  local best=""
  for _ in 1 2 3; do
    local t
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

frames=$((seconds * rate))
# Echo time and feedback as the default program's: a dotted eighth at 128 BPM, 0.55.
chain=$(best_cpu "${pin[@]}" sox -q "$input" -n reverb echo 0.8 0.88 351.5625 0.55)
# "vol 1" makes sox read and pass every sample (with no effect at all it skips the work).
decode=$(best_cpu "${pin[@]}" sox -q "$input" -n vol 1)
sox_ns=$(awk -v c="$chain" -v d="$decode" -v f="$frames" 'BEGIN { printf "%.1f", (c - d) * 1e9 / f }')

plugin=$("${pin[@]}" "$bench" --compare "$input" 2>/dev/null)
default_ns=$(awk '$1 == "default" { print $2 }' <<<"$plugin")
worst_ns=$(awk '$1 == "worst" { print $2 }' <<<"$plugin")

report() {  # name, ns per frame, target ratio
  awk -v name="$1" -v ns="$2" -v sox="$sox_ns" -v target="$3" -v rate="$rate" 'BEGIN {
    ratio = ns / sox
    printf "%-26s %8.1f ns/frame  %7.0fx real time  %5.2f x sox  (%s: below %.2f)\n",
           name, ns, 1e9 / ns / rate, ratio, ratio < target ? "met" : "MISSED", target
  }'
}

echo "sox reverb + echo          $(awk -v ns="$sox_ns" -v r="$rate" 'BEGIN { printf "%8.1f ns/frame  %7.0fx real time", ns, 1e9 / ns / r }')  (chain $chain s, reading alone $decode s, for $seconds s)"
report "crestline default program" "$default_ns" 0.5
report "crestline worst case" "$worst_ns" 1.0
