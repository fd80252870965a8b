#!/usr/bin/env bash
# old_glibc_root.sh ARCH DEST: unpacks Debian 11's C and C++ runtimes (glibc
# 2.31, libstdc++ of GCC 10) for ARCH (x86_64, armhf, arm64) into DEST/root,
# fetched with apt from Debian's own archive through a private apt state under
# DEST, so the machine's own package setup is left alone. Reuses a finished
# root. Exits 3 when the packages cannot be had.
set -euo pipefail
arch="$1"
mkdir -p "$2"
dest="$(cd "$2" && pwd)"
case "$arch" in
  x86_64) debian=amd64 ;;
  armhf) debian=armhf ;;
  arm64) debian=arm64 ;;
  *) echo "old_glibc_root: unknown architecture $arch" >&2; exit 2 ;;
esac
root="$dest/root"
if [ -f "$root/.complete" ]; then echo "$root"; exit 0; fi

apt_dir="$dest/apt"
rm -rf "$root" "$apt_dir"
mkdir -p "$apt_dir/etc/apt/sources.list.d" "$apt_dir/etc/apt/preferences.d" "$apt_dir/etc/apt/apt.conf.d" \
  "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$root"
: > "$apt_dir/status"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bullseye main" \
  > "$apt_dir/etc/apt/sources.list"
apt_options=(-q -o "Dir=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
  -o "Dir::Cache=$apt_dir/cache" -o "APT::Architecture=$debian" -o "APT::Architectures::=$debian"
  -o "Debug::NoLocking=1")
if ! apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 || grep -q '^[EW]:' "$apt_dir/update.log"; then
  echo "old_glibc_root: Debian 11 package lists cannot be had:" >&2
  grep -E '^(E|W|Err):' "$apt_dir/update.log" >&2 || tail -n 5 "$apt_dir/update.log" >&2
  exit 3
fi
packages=(libc6 libc6-dev libstdc++6 libgcc-s1)
if ! (cd "$apt_dir/debs" && apt-get "${apt_options[@]}" download "${packages[@]/%/:$debian}") \
    >"$apt_dir/download.log" 2>&1; then
  echo "old_glibc_root: Debian 11 packages cannot be had:" >&2
  tail -n 5 "$apt_dir/download.log" >&2
  exit 3
fi
for deb in "$apt_dir"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
touch "$root/.complete"
echo "$root"
