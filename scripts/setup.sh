#!/usr/bin/env bash
# Installs what building and testing need, on Debian, only when it is missing.
set -euo pipefail
packages=(cmake qemu-system-x86 mtools dosfstools ninja-build strace g++ g++-multilib libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libedit-dev clang-tidy clang libclang-rt-14-dev libunicorn-dev dosbox libfuse3-dev fuse3 pkg-config rsync ccache)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
