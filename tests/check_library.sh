#!/usr/bin/env bash
# The plug-in library as a host's loader sees it: one exported symbol, the
# system's C and C++ runtimes only. Prints the newest symbol versions it needs.
set -euo pipefail
lib="$1"
fail=0

exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
if [ "$exported" != "VSTPluginMain" ]; then
  echo "exported symbols are not exactly VSTPluginMain:"; echo "$exported"; fail=1
fi

allowed="libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 libstdc++.so.6 libgcc_s.so.1"
for needed in $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case " $allowed " in
    *" $needed "*) ;;
    *) echo "unexpected dependency: $needed"; fail=1 ;;
  esac
done

versions=$(objdump -T "$lib" | grep -oE '\((GLIBC|GLIBCXX|CXXABI)_[0-9.]+\)' | tr -d '()' | sort -u -V)
for family in GLIBC GLIBCXX CXXABI; do
  newest=$(echo "$versions" | grep "^${family}_" | sort -V | tail -n 1 || true)
  echo "newest ${family}: ${newest:-none}"
done
exit $fail
