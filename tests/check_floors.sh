#!/usr/bin/env bash
# Each folder of the plug-in includes only itself and the folders below it:
# the VST 2.x layer, the parameters, the engine, the sample side, the product,
# and the product's LV2 face above it.
# Prints every include that points up a floor and fails on the first run that
# finds one.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
floors=(vst2 core params engine samples crestline lv2plugin)
declare -A level
for i in "${!floors[@]}"; do level[${floors[$i]}]=$i; done
status=0
for folder in "${floors[@]}"; do
  for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      [ -n "${level[$target]+x}" ] || continue
      if [ "${level[$target]}" -gt "${level[$folder]}" ]; then
        echo "floors: ${file#$root/} includes $target/, a floor above $folder/"
        status=1
      fi
    done < <(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$file" | sort -u)
  done
done
[ $status -eq 0 ] && echo "floors: every include points down (${floors[*]})"
exit $status
