#!/usr/bin/env bash
# check_library.sh LIBRARY [SYMBOL]: the plug-in library as a host's loader
# sees it (SYMBOL: VSTPluginMain, or lv2_descriptor for the LV2 bundle's
# binary): one exported symbol, the
# system's C and C++ runtimes only, and no symbol version newer than the
# oldest runtimes we promise to load on (glibc 2.17, libstdc++ of GCC 6).
# Prints the newest symbol version it needs from each runtime.
set -euo pipefail
lib="$1"
entry="${2:-VSTPluginMain}"
fail=0

exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
if [ "$exported" != "$entry" ]; then
  echo "exported symbols are not exactly $entry:"; echo "$exported"; fail=1
fi

allowed="libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 libstdc++.so.6 libgcc_s.so.1"
for needed in $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case " $allowed " in
    *" $needed "*) ;;
    *) echo "unexpected dependency: $needed"; fail=1 ;;
  esac
done

# Before glibc 2.34, dladdr lives in libdl and pthread_create in libpthread,
# which std::thread reaches only when it is loaded.
for needed in libdl.so.2 libpthread.so.0; do
  if ! readelf -d "$lib" | grep -q "(NEEDED).*\[$needed\]"; then
    echo "$needed is not needed: an older glibc would miss its functions"; fail=1
  fi
done

machine=$(readelf -h "$lib" | sed -n 's/^ *Machine: *//p')
case "$machine" in
  *X86-64*) arch=x86_64 ;;
  AArch64) arch=arm64 ;;
  ARM) arch=armhf ;;
  *) echo "unknown machine: $machine"; exit 1 ;;
esac
# Ceilings per runtime: glibc 2.17 (the first on arm64), GCC 6's libstdc++ and
# libgcc_s; GCC_3.5 is the ARM EABI helpers' version.
declare -A ceiling=([GLIBC]=2.17 [GLIBCXX]=3.4.22 [CXXABI]=1.3.10 [GCC]=3.0)
[ "$arch" = armhf ] && ceiling[GCC]=3.5

imports=$(objdump -T "$lib" | grep -oE '\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\) +[^ ]+$' | tr -d '()' || true)
echo "architecture: $arch"
for family in GLIBC GLIBCXX CXXABI GCC; do
  versions=$(echo "$imports" | awk '{print $1}' | grep "^${family}_" | sort -u -V || true)
  newest=$(echo "$versions" | tail -n 1)
  echo "newest ${family}: ${newest:-none} (ceiling ${family}_${ceiling[$family]})"
  for version in $versions; do
    number=${version#"${family}_"}
    if [ "$(printf '%s\n%s\n' "$number" "${ceiling[$family]}" | sort -V | tail -n 1)" != "${ceiling[$family]}" ]; then
      echo "  ${version} is newer than the ceiling, needed by:"
      echo "$imports" | awk -v v="$version" '$1 == v {print "    " $2}'
      fail=1
    fi
  done
done
exit $fail
