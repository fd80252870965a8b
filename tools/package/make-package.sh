#!/usr/bin/env bash
# make-package.sh --kit-tool TOOL --manual DIR --out DIR [--version V] [--lv2 ARCH=BUNDLE]... ARCH=LIBRARY...
#
# Writes DIR/crestline-V-ARCH.tar.gz for each ARCH (x86_64, armhf, arm64): one
# folder "Crestline/" that a user copies onto the device as it is, holding the
# stripped library, the plugin.json marker that pins the plug-in folder, the
# synthesised starter kit under Content/, a README.txt and the manual under
# Manual/ (index.html, its style sheet and its SVG pictures). The archives are
# byte for byte the same on every run from the same inputs. With --lv2 the
# folder also holds the LV2 bundle crestline.lv2/ (its binary stripped), which
# finds the same kit through the marker one folder up.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

version=""
kit_tool=""
manual=""
out=""
pairs=()
declare -A bundles=()
while [ $# -gt 0 ]; do
  case "$1" in
    --lv2) bundles["${2%%=*}"]="${2#*=}"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --kit-tool) kit_tool="$2"; shift 2 ;;
    --manual) manual="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *=*) pairs+=("$1"); shift ;;
    *) echo "make-package: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$kit_tool" ] || [ -z "$manual" ] || [ -z "$out" ] || [ ${#pairs[@]} -eq 0 ]; then
  echo "usage: make-package.sh --kit-tool TOOL --manual DIR --out DIR [--version V] ARCH=LIBRARY..." >&2
  exit 2
fi
[ -f "$manual/index.html" ] || { echo "make-package: no manual in $manual (make manual)" >&2; exit 1; }

# The plug-in's own version number, 1200 = 1.2.0.
if [ -z "$version" ]; then
  number=$(sed -n 's/.*kVendorVersion = \([0-9]*\);.*/\1/p' "$root/crestline/crestline.h")
  [ -n "$number" ] || { echo "make-package: no kVendorVersion in crestline/crestline.h" >&2; exit 1; }
  version="$((number / 1000)).$((number / 100 % 10)).$((number % 100))"
fi
[ -x "$kit_tool" ] || { echo "make-package: $kit_tool is not a program" >&2; exit 1; }
# Files in the archives carry the date of the commit they were built from
# (SOURCE_DATE_EPOCH when given), so the same commit gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$kit_tool" "$work/kit" >/dev/null
mkdir -p "$out"

for pair in "${pairs[@]}"; do
  arch="${pair%%=*}"
  library="${pair#*=}"
  case "$arch" in
    x86_64) strip_tool=strip; cpu="64-bit Intel and AMD PCs"; machine="X86-64" ;;
    armhf) strip_tool=arm-linux-gnueabihf-strip; cpu="32-bit ARM, hard-float"; machine="ARM" ;;
    arm64) strip_tool=aarch64-linux-gnu-strip; cpu="64-bit ARM"; machine="AArch64" ;;
    *) echo "make-package: unknown architecture $arch" >&2; exit 2 ;;
  esac
  [ -f "$library" ] || { echo "make-package: $library is missing" >&2; exit 1; }
  if ! readelf -h "$library" | grep -q "Machine: *.*$machine"; then
    echo "make-package: $library is not a $arch library" >&2; exit 1
  fi

  stage="$work/$arch"
  folder="$stage/Crestline"
  mkdir -p "$folder/Manual/pictures"
  cp "$manual/index.html" "$manual/manual.css" "$folder/Manual/"
  cp "$manual"/pictures/*.svg "$folder/Manual/pictures/"
  mkdir -p "$folder/Content"
  # The symbol table goes as well as the debug information; the dynamic
  # symbols the host looks up stay.
  "$strip_tool" --strip-unneeded -o "$folder/crestline.so" "$library"
  chmod 0755 "$folder/crestline.so"
  cp -R "$work/kit/Crestline_Shouts" "$folder/Content/Shouts"
  cp -R "$work/kit/Crestline_Samples" "$folder/Content/Samples"
  printf '{\n  "name": "Crestline",\n  "vendor": "KESTRAVEN",\n  "version": "%s",\n  "library": "crestline.so"\n}\n' \
    "$version" > "$folder/plugin.json"
  # The install section is the one README.md shows, word for word.
  sed -e "/@INSTALL@/{r $here/INSTALL.txt" -e "d}" "$here/README.txt" |
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@CPU@/$cpu/g" > "$folder/README.txt"

  # The LV2 bundle beside the VST 2.x library.
  bundle="${bundles[$arch]:-}"
  if [ -n "$bundle" ]; then
    [ -f "$bundle/crestline_lv2.so" ] || { echo "make-package: $bundle holds no crestline_lv2.so" >&2; exit 1; }
    mkdir -p "$folder/crestline.lv2"
    cp "$bundle"/*.ttl "$folder/crestline.lv2/"
    "$strip_tool" --strip-debug -o "$folder/crestline.lv2/crestline_lv2.so" "$bundle/crestline_lv2.so"
    chmod 0755 "$folder/crestline.lv2/crestline_lv2.so"
  fi

  find "$folder" -type d -exec chmod 0755 {} +
  find "$folder" -type f ! -name crestline.so ! -name crestline_lv2.so -exec chmod 0644 {} +

  archive="$out/crestline-$version-$arch.tar.gz"
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$stage" -cf - Crestline | gzip -n -9 > "$archive.part"
  mv "$archive.part" "$archive"
  echo "$archive"
done
