#!/usr/bin/env bash
# Each folder of the plug-in includes only itself and the folders below it:
# the format-neutral plug-in model, the parameters, the engine, the sample
# side, the product, and above it one adapter per plug-in format. The
# adapters stand side by side: none includes another, so no format is ever
# driven through another's interface.
# Prints every include that points up a floor or across to another adapter,
# and fails on the first run that finds one.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
floors=(core params engine samples crestline)
adapters=(vst2 lv2plugin)
declare -A level
for i in "${!floors[@]}"; do level[${floors[$i]}]=$i; done
for adapter in "${adapters[@]}"; do level[$adapter]=${#floors[@]}; done
status=0
# A folder of sources that is neither a floor nor an adapter escapes the
# check: a new format's face must be named in the list above.
others=(tools tests bench cmake docs build dist)
for dir in "$root"/*/; do
  name=$(basename "$dir")
  [ -n "${level[$name]+x}" ] && continue
  [[ " ${others[*]} " == *" $name "* ]] && continue
  if compgen -G "$dir*.cpp" >/dev/null || compgen -G "$dir*.h" >/dev/null; then
    echo "floors: $name/ holds sources but is neither a floor nor an adapter"
    status=1
  fi
done
for folder in "${floors[@]}" "${adapters[@]}"; do
  for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      [ -n "${level[$target]+x}" ] || continue
      if [ "${level[$target]}" -gt "${level[$folder]}" ]; then
        echo "floors: ${file#$root/} includes $target/, a floor above $folder/"
        status=1
      elif [ "$target" != "$folder" ] && [ "${level[$target]}" -eq "${level[$folder]}" ]; then
        echo "floors: ${file#$root/} includes $target/, another format's adapter beside $folder/"
        status=1
      fi
    done < <(sed -n 's|^#include "\([a-z0-9_]*\)/.*|\1|p' "$file" | sort -u)
  done
done
[ $status -eq 0 ] && echo "floors: every include points down (${floors[*]}; adapters ${adapters[*]})"
exit $status
