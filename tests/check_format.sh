#!/usr/bin/env bash
# Every C and C++ file of the project is laid out as .clang-format says.
# Prints the files that are not and how to mend them.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 1
tool=$(command -v clang-format-14 || command -v clang-format) || {
  echo "format: clang-format is not installed (apt-get install clang-format)"
  exit 1
}
mapfile -t files < <(git ls-files '*.h' '*.cpp' '*.c' 2>/dev/null ||
  find . \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -not -path './build/*' -not -path './dist/*')
bad=()
for f in "${files[@]}"; do
  "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format: %s is not laid out as .clang-format says\n' "${bad[@]}"
  echo "format: run  $tool -i ${bad[*]}"
  exit 1
fi
echo "format: ${#files[@]} files laid out as .clang-format says"
