#!/usr/bin/env bash
# Installs every Debian package the project needs (with --fuzz also the fuzzing compiler).
# Idempotent: silent when all are present.
set -euo pipefail

# scripts/external-programs.txt names the package of every outside program; the CTest case
# external_programs checks that each of those packages is here.
packages=(
    build-essential cmake ninja-build pkg-config clang-format git dpkg-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libfreetype-dev fonts-dejavu-core
    sox libsox-fmt-all ffmpeg espeak-ng
    mtools dosfstools ccache libcli11-dev
    qt6-base-dev fonts-wqy-microhei xvfb xdotool openbox
    desktop-file-utils imagemagick libxcb1-dev
    libusb-1.0-0-dev libumockdev-dev umockdev
    libfuse3-dev fuse3
    stress-ng bc python3 debootstrap
)
[ "${1:-}" = --fuzz ] && packages+=(clang-14 libfuzzer-14-dev)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
