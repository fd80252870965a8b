#!/usr/bin/env bash
# prerequisites.sh demo|test|package|ardour|audacity|lv2|manual
#
# Makes sure the Debian packages a make target needs are installed. When one
# is missing and we are root (or sudo works without a password), installs it
# with apt-get, non-interactively, naming what it installs; otherwise prints
# the one apt-get line to run and exits 1. On a system without dpkg it checks
# only that the commands are there.
set -euo pipefail

case "${1:-}" in
  demo) packages=(cmake g++ make libsndfile1-dev libsoxr-dev) ;;
  test) packages=(cmake g++ make libsndfile1-dev libsoxr-dev python3 googletest libbenchmark-dev g++-arm-linux-gnueabihf g++-aarch64-linux-gnu
                  qemu-user sox clang clang-format libclang-rt-14-dev chromium lv2-dev liblilv-dev sordi pandoc) ;;
  package) packages=(cmake g++ make g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user binutils lv2-dev sordi pandoc) ;;
  manual) packages=(cmake g++ make libsndfile1-dev libsoxr-dev pandoc) ;;
  ardour) packages=(ardour python3 lv2-dev) ;;
  audacity) packages=(audacity xvfb python3) ;;
  lv2) packages=(lilv-utils lv2-dev sordi jalv jackd2) ;;
  *) echo "usage: prerequisites.sh demo|test|package|ardour|audacity|lv2|manual" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  for c in cmake c++ make; do
    command -v "$c" >/dev/null 2>&1 || { echo "prerequisites: $c is missing; install CMake 3.20+, GCC 12 and make" >&2; exit 1; }
  done
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "prerequisites: $1 needs ${missing[*]}; as root, run:" >&2
  echo "    apt-get update && $line" >&2
  exit 1
fi
echo "prerequisites: installing ${missing[*]} for make $1"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
