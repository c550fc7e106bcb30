#!/usr/bin/env bash
# Installs what a fresh machine lacks to build, test and debug the project (Debian packages only).
# The package manager's output goes to build/install-deps.log; the script prints one line naming
# what it installed, or the log's last lines when the installation fails. Nothing is printed when
# nothing is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
pkg_missing() { ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in g++ cmake ninja-build clang lld llvm libclang-rt-14-dev \
         libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev \
         libstb-dev liblzma-dev binutils valgrind gcovr gdb qemu-system-x86 ovmf; do
  if pkg_missing "$p"; then need+=("$p"); fi
done
[ ${#need[@]} -gt 0 ] || exit 0
mkdir -p build
log="$PWD/build/install-deps.log"
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! { $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"; } >"$log" 2>&1; then
  echo "install-deps: installing ${need[*]} failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
echo "install-deps: installed ${need[*]} (log: $log)"
