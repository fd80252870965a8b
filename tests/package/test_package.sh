#!/usr/bin/env bash
# test_package.sh [--cache DIR] [--no-old-glibc] PACKAGE.tar.gz...
#
# Installs each package as a user would (unpacks it into a fresh
# <drive>/Plugins folder) and loads its library with tests/package/package_host
# with no environment variables at all, natively or under qemu: the plug-in
# must find the starter kit through its own location alone, list exactly the
# packaged WAVs, choose from the right category folders and play 16 s cleanly.
# Then the same again on Debian 11's glibc 2.31 and GCC 10 libstdc++ (fetched
# once into the cache), older than the machine that built the library.
# Prints "N passed, N failed"; exits 1 when anything failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache="$root/build/old-glibc"
old_glibc=1
packages=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) mkdir -p "$2" && cache="$(cd "$2" && pwd)"; shift 2 ;;
    --no-old-glibc) old_glibc=0; shift ;;
    *) packages+=("$1"); shift ;;
  esac
done
if [ ${#packages[@]} -eq 0 ]; then
  echo "usage: test_package.sh [--cache DIR] [--no-old-glibc] PACKAGE.tar.gz..." >&2
  exit 2
fi

base="${CRESTLINE_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(cd "$(mktemp -d "$base/package-test.XXXXXX")" && pwd)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }

# Compiles the host for ARCH into $work/ARCH/package_host.o.
compile_host() {
  local arch="$1" cxx="$2"
  mkdir -p "$work/$arch"
  local werror=()
  [ "${CI:-}" = true ] && werror=(-Werror)
  "$cxx" -std=c++17 -O2 -fno-exceptions -fno-rtti -Wall -Wextra "${werror[@]}" -I"$root" -c "$here/package_host.cpp" \
    -o "$work/$arch/package_host.o"
}

# Links the host against an unpacked old glibc ROOT (no C++ runtime needed).
link_old_host() {
  local arch="$1" cc="$2" triple="$3" loader="$4" old="$5"
  local lib="$old/lib/$triple" usr="$old/usr/lib/$triple"
  "$cc" -nostdlib -pie -o "$work/$arch/package_host.old" \
    "$usr/Scrt1.o" "$usr/crti.o" "$("$cc" -print-file-name=crtbeginS.o)" "$work/$arch/package_host.o" \
    "$lib/libc.so.6" "$usr/libc_nonshared.a" "$lib/libdl.so.2" "$lib/libm.so.6" "$("$cc" -print-libgcc-file-name)" \
    "$("$cc" -print-file-name=crtendS.o)" "$usr/crtn.o" -Wl,-dynamic-linker,"$loader" -Wl,-rpath-link,"$lib"
}

# Lines of the packaged file names (without .wav) under FOLDER, one level.
names_in() { find "$1" -maxdepth 1 -type f -iname '*.wav' -printf '%f\n' | sed 's/\.[wW][aA][vV]$//'; }

# Checks one run's output. Arguments: name, folder of the installed package,
# stdout file, stderr file, exit status.
check_run() {
  local name="$1" folder="$2" out="$3" err="$4" status="$5"
  local problems=()
  [ "$status" = 0 ] || problems+=("exit status $status")
  grep -qx "effect: Crestline by KESTRAVEN, 2 in, 2 out, 365 parameters, 17 programs" "$out" ||
    problems+=("descriptor: $(grep '^effect:' "$out" || echo none)")
  local shouts samples
  shouts=$(find "$folder/Content/Shouts" -type f -iname '*.wav' | wc -l)
  samples=$(find "$folder/Content/Samples" -type f -iname '*.wav' | wc -l)
  [ "$shouts" -gt 0 ] && [ "$samples" -gt 0 ] || problems+=("the package holds no starter kit")
  local scan="[plugin] Crestline: $shouts shout WAVs, $samples sample WAVs found"
  grep -qxF "$scan" "$err" || problems+=("expected \"$scan\", got: $(grep 'WAVs found' "$err" || echo nothing)")
  local parameter category shown
  for pair in "Shout A=Shouts" "Shout B=Shouts" "Perc 1 Sample=Samples/Perc" "Riser 1 Sample=Samples/Risers" \
              "Candy 1 Sample=Samples/FX" "Impact 1 Sample=Samples/Impacts" "Cymbal Sample=Samples/Cymbals"; do
    parameter="${pair%%=*}"
    category="${pair#*=}"
    shown=$(sed -n "s/^parameter $parameter: //p" "$out")
    if [ -z "$shown" ] || ! names_in "$folder/Content/$category" | grep -qxF "$shown"; then
      problems+=("$parameter shows \"$shown\", not a file of Content/$category")
    fi
  done
  shown=$(sed -n 's/^parameter FX Sample: //p' "$out")
  if ! (cd "$folder/Content/Samples" && find . -type f -iname '*.wav' | sed 's|^\./||; s/\.[wW][aA][vV]$//; s|/| / |g') |
      grep -qxF "$shown"; then
    problems+=("FX Sample shows \"$shown\", not a file of Content/Samples")
  fi
  grep -qE '^processed: [0-9]+ frames, peak [0-9.]+, 0 non-finite samples$' "$out" ||
    problems+=("audio: $(grep '^processed' "$out" || echo none)")
  grep -qx closed "$out" || problems+=("the plug-in was not closed")
  if [ ${#problems[@]} -eq 0 ]; then
    pass "$name"
  else
    fail "$name" "${problems[@]}" "--- stdout" "$(cat "$out")" "--- stderr" "$(tail -n 20 "$err")"
  fi
}

for package in "${packages[@]}"; do
  file="$(basename "$package")"
  arch="${file%.tar.gz}"
  arch="${arch##*-}"
  case "$arch" in
    x86_64) cxx=g++; cc=gcc; triple=x86_64-linux-gnu; loader=/lib64/ld-linux-x86-64.so.2; qemu=() ;;
    armhf) cxx=arm-linux-gnueabihf-g++; cc=arm-linux-gnueabihf-gcc; triple=arm-linux-gnueabihf
           loader=/lib/ld-linux-armhf.so.3; qemu=("$(command -v qemu-arm)") ;;
    arm64) cxx=aarch64-linux-gnu-g++; cc=aarch64-linux-gnu-gcc; triple=aarch64-linux-gnu
           loader=/lib/ld-linux-aarch64.so.1; qemu=("$(command -v qemu-aarch64)") ;;
    *) fail "$file" "no architecture in the name"; continue ;;
  esac

  # Layout: one folder Crestline/ with the library, marker, README, kit, manual and LV2 bundle.
  install="$work/$arch/drive/Plugins"
  mkdir -p "$install"
  if ! tar -xzf "$package" -C "$install"; then fail "$file unpacks" "tar failed"; continue; fi
  folder="$install/Crestline"
  layout=()
  [ "$(ls -A "$install")" = Crestline ] || layout+=("top level holds: $(ls -A "$install" | tr '\n' ' ')")
  for entry in crestline.so plugin.json README.txt Content/Shouts Content/Samples Manual/index.html Manual/manual.css; do
    [ -e "$folder/$entry" ] || layout+=("missing Crestline/$entry")
  done
  if check=$(bash "$root/tests/check_library.sh" "$folder/crestline.so" 2>&1); then :; else layout+=("$check"); fi
  if readelf -S "$folder/crestline.so" | grep -qE '\.debug_info|\.symtab'; then layout+=("the library is not stripped"); fi
  # The install steps in README.txt are README.md's, word for word.
  install_md=$(sed -n '/^<!-- install steps: tools\/package\/INSTALL.txt -->$/,/^<!-- end of the install steps -->$/p' \
    "$root/README.md" | sed '1,2d' | head -n -2)
  [ -n "$install_md" ] && grep -qF -- "$(head -n 1 "$root/tools/package/INSTALL.txt")" "$folder/README.txt" &&
    [ "$install_md" = "$(cat "$root/tools/package/INSTALL.txt")" ] ||
    layout+=("README.md and README.txt do not give the same install steps")
  # Dated as the commit they were built from, not 1970.
  if commit_time=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
    stamp=$(TZ=UTC tar --list --verbose --full-time -zf "$package" Crestline/crestline.so | awk '{print $4" "$5}')
    [ "$stamp" = "$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')" ] ||
      layout+=("crestline.so is dated $stamp, not the commit's date")
  fi
  # The LV2 bundle beside it: its description, valid as lv2_validate reads it, and its binary, held to the same floor.
  for entry in manifest.ttl crestline.ttl presets.ttl crestline_lv2.so; do
    [ -e "$folder/crestline.lv2/$entry" ] || layout+=("missing Crestline/crestline.lv2/$entry")
  done
  if [ -f "$folder/crestline.lv2/crestline_lv2.so" ]; then
    if check=$(bash "$root/tests/check_library.sh" "$folder/crestline.lv2/crestline_lv2.so" lv2_descriptor 2>&1); then :
    else layout+=("$check"); fi
  fi
  if [ -f "$folder/crestline.lv2/crestline.ttl" ]; then
    check=$(bash "$root/tests/lv2/test_lv2_bundle.sh" "$folder/crestline.lv2" 2>&1)
    case $? in 0 | 77) ;; *) layout+=("$check") ;; esac
  fi
  if [ ${#layout[@]} -eq 0 ]; then pass "$file layout"; else fail "$file layout" "${layout[@]}"; fi
  [ -f "$folder/crestline.so" ] || continue

  if ! compile_host "$arch" "$cxx" || ! "$cc" "$work/$arch/package_host.o" -o "$work/$arch/package_host" -ldl -lm; then
    fail "$file host" "cannot build package_host with $cxx"
    continue
  fi
  names=("Shout A" "Shout B" "FX Sample" "Perc 1 Sample" "Riser 1 Sample" "Candy 1 Sample" "Impact 1 Sample"
         "Cymbal Sample")

  # The machine's own C library (under qemu with the cross runtime).
  run=("$work/$arch/package_host")
  [ ${#qemu[@]} -gt 0 ] && run=("${qemu[0]}" -L "/usr/$triple" "${run[@]}")
  (cd "$work/$arch/drive" && env -i "${run[@]}" "$folder/crestline.so" "${names[@]}") \
    >"$work/$arch/now.out" 2>"$work/$arch/now.err"
  check_run "$file loads from its own folder" "$folder" "$work/$arch/now.out" "$work/$arch/now.err" $?

  # The user's own folders where the install steps put them: at the top of
  # the drive, two folders above Crestline. One beside Crestline is not read.
  drive="$work/$arch/drive"
  mkdir -p "$drive/Crestline_Shouts" "$drive/Crestline_Samples/Risers" "$install/Crestline_Shouts"
  one_shout=$(find "$folder/Content/Shouts" -type f -iname '*.wav' | sort | head -n 1)
  one_sample=$(find "$folder/Content/Samples" -type f -iname '*.wav' | sort | head -n 1)
  cp "$one_shout" "$drive/Crestline_Shouts/My Shout.wav"
  cp "$one_sample" "$drive/Crestline_Samples/Risers/My Riser.wav"
  cp "$one_shout" "$install/Crestline_Shouts/Not Found.wav"
  (cd "$drive" && env -i "${run[@]}" "$folder/crestline.so" "${names[@]}") >"$work/$arch/own.out" 2>"$work/$arch/own.err"
  shouts=$(( $(find "$folder/Content/Shouts" -type f -iname '*.wav' | wc -l) + 1 ))
  samples=$(( $(find "$folder/Content/Samples" -type f -iname '*.wav' | wc -l) + 1 ))
  if grep -qxF "[plugin] Crestline: $shouts shout WAVs, $samples sample WAVs found" "$work/$arch/own.err"; then
    pass "$file finds the user's folders at the top of the drive"
  else
    fail "$file finds the user's folders at the top of the drive" "expected $shouts shouts and $samples samples, got: $(grep 'WAVs found' "$work/$arch/own.err" || echo nothing)"
  fi
  rm -rf "$drive/Crestline_Shouts" "$drive/Crestline_Samples" "$install/Crestline_Shouts"

  [ "$old_glibc" = 1 ] || continue
  if ! old=$(bash "$here/old_glibc_root.sh" "$arch" "$cache/$arch" 2>"$work/$arch/fetch.err" | tail -n 1) || [ -z "$old" ]; then
    if [ "${CI:-}" = true ]; then
      fail "$file on glibc 2.31" "$(cat "$work/$arch/fetch.err")"
    else
      echo "SKIPPED $file on glibc 2.31: $(head -n 2 "$work/$arch/fetch.err" | tr '\n' ' ')"
    fi
    continue
  fi
  if ! link_old_host "$arch" "$cc" "$triple" "$loader" "$old" 2>"$work/$arch/link.err"; then
    fail "$file on glibc 2.31" "cannot link package_host against $old" "$(cat "$work/$arch/link.err")"
    continue
  fi
  if [ ${#qemu[@]} -gt 0 ]; then
    run=("${qemu[0]}" -L "$old" "$work/$arch/package_host.old")
  else
    run=("$old/lib/$triple/ld-linux-x86-64.so.2" --inhibit-cache --library-path "$old/lib/$triple:$old/usr/lib/$triple"
         "$work/$arch/package_host.old")
  fi
  (cd "$work/$arch/drive" && env -i "${run[@]}" "$folder/crestline.so" "${names[@]}") \
    >"$work/$arch/old.out" 2>"$work/$arch/old.err"
  status=$?
  # The run must really have used the old runtimes.
  if ! grep -q '^runtime: .*/libc-2\.31\.so$' "$work/$arch/old.out" ||
     ! grep -q '^runtime: .*/libstdc++\.so\.6\.0\.28$' "$work/$arch/old.out"; then
    fail "$file on glibc 2.31" "not loaded with Debian 11's runtimes:" "$(cat "$work/$arch/old.out" "$work/$arch/old.err")"
    continue
  fi
  check_run "$file on glibc 2.31 and GCC 10's libstdc++" "$folder" "$work/$arch/old.out" "$work/$arch/old.err" $status
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
