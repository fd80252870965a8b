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
# same file through a unity gain; each figure is the best of three runs, and
# COMPARE_PAIRS (default 9) interleaved pairs give the ratios' spread. The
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
# Interleaved pairs: each pair measures sox's chain, sox's reading alone and
# the plug-in back to back, so that a change in the machine's load between
# pairs moves both sides alike; the ratios' minimum, median and maximum over
# the pairs are printed (one pair alone scatters too much to mean anything).
pairs=${COMPARE_PAIRS:-9}
ratios_default=()
ratios_worst=()
last_sox=""
last_default=""
last_worst=""
for ((p = 0; p < pairs; ++p)); do
  # Echo time and feedback as the default program's: a dotted eighth at 128 BPM, 0.55.
  chain=$(best_cpu "${pin[@]}" sox -q "$input" -n reverb echo 0.8 0.88 351.5625 0.55)
  # "vol 1" makes sox read and pass every sample (with no effect at all it skips the work).
  decode=$(best_cpu "${pin[@]}" sox -q "$input" -n vol 1)
  sox_ns=$(awk -v c="$chain" -v d="$decode" -v f="$frames" 'BEGIN { printf "%.1f", (c - d) * 1e9 / f }')
  plugin=$("${pin[@]}" "$bench" --compare "$input" 2>/dev/null)
  default_ns=$(awk '$1 == "default" { print $2 }' <<<"$plugin")
  worst_ns=$(awk '$1 == "worst" { print $2 }' <<<"$plugin")
  ratios_default+=("$(awk -v a="$default_ns" -v b="$sox_ns" 'BEGIN { printf "%.4f", a / b }')")
  ratios_worst+=("$(awk -v a="$worst_ns" -v b="$sox_ns" 'BEGIN { printf "%.4f", a / b }')")
  echo "pair $((p + 1)): sox $sox_ns ns/frame, default $default_ns, worst $worst_ns"
done

summary() {  # name, target, ratios...
  local name=$1 target=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v name="$name" -v target="$target" '
    { r[NR] = $1 }
    END {
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%-26s x sox over %d pairs: min %.2f  median %.2f  max %.2f  (%s: median below %.2f)\n",
             name, NR, r[1], median, r[NR], median <= target ? "met" : "MISSED", target
    }'
}

summary "crestline default program" 0.5 "${ratios_default[@]}"
summary "crestline worst case" 2.0 "${ratios_worst[@]}"
