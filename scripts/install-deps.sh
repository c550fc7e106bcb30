#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test the project (Debian packages only).
set -euo pipefail
need=()
pkg_missing() { ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in g++ cmake ninja-build clang lld llvm libclang-rt-14-dev \
         libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev \
         libstb-dev liblzma-dev valgrind gcovr qemu-system-x86 ovmf; do
  if pkg_missing "$p"; then need+=("$p"); fi
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
