#!/usr/bin/env bash
# Exact instruction counts of the audio callback on armhf and arm64: runs each
# case of crestline_arm_counts under qemu-user with the block-counting plug-in
# and prints instructions per frame, the most expensive 128-frame block and
# its ratio to the average block.
#
#   bench/arm_counts.sh PLUGIN.so OUTDIR ARCH=BUILDDIR...     e.g. arm64=build/arm64
#
# The counts are exact but not quite the same from run to run: the loader
# thread runs on its own clock, and about 300 of 22,500 blocks move work to a
# neighbour with the moment its stores land (averages by about 0.2 per frame,
# the slowest block's ratio by about 0.07). Compare two versions block by
# block (the median change per block), or over repeated runs. The raw tables
# (every block, every translated block) stay in OUTDIR for bench/arm_profile.py.
set -euo pipefail
plugin=$(readlink -f "$1")
out=$2
shift 2
mkdir -p "$out"
out=$(readlink -f "$out")
cases=(default lift worst stopped unplayed)
declare -A qemu=([arm64]=qemu-aarch64 [armhf]=qemu-arm)
declare -A sysroot=([arm64]=/usr/aarch64-linux-gnu [armhf]=/usr/arm-linux-gnueabihf)
declare -A marker=([arm64]=173 [armhf]=64)

pids=()
for pair in "$@"; do
  arch=${pair%%=*}
  dir=$(readlink -f "${pair#*=}")
  for c in "${cases[@]}"; do
    mkdir -p "$out/tmp-$arch-$c"
    ( CRESTLINE_TEST_TMP="$out/tmp-$arch-$c" "${qemu[$arch]}" -L "${sysroot[$arch]}" \
        -plugin "$plugin,sys=${marker[$arch]},out=$out/$arch-$c.txt" \
        "$dir/bench/crestline_arm_counts" "$c" > "$out/$arch-$c.log" 2>&1 ) &
    pids+=($!)
  done
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ $status -eq 0 ] || { echo "a case failed: see $out/*.log" >&2; exit 1; }

printf '%-6s %-9s %12s %14s %10s  %s\n' arch case insn/frame "worst block" "x average" "(per frame)"
for pair in "$@"; do
  arch=${pair%%=*}
  for c in "${cases[@]}"; do
    awk -v arch="$arch" -v c="$c" '
      /^iv / { n++; s += $2; if ($2 > m) { m = $2; at = n } }
      END {
        if (n == 0) { printf "%-6s %-9s no intervals\n", arch, c; exit 1 }
        printf "%-6s %-9s %12.1f %14d %10.2f  (%.1f, block %d)\n", arch, c, s / (n * 128), m, m / (s / n), m / 128, at
      }' "$out/$arch-$c.txt"
  done
done
grep -h "silent from" "$out"/*-stopped.log | sed 's/^/  /' || true
