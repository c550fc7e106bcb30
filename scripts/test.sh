#!/usr/bin/env bash
# Installs what is missing, builds the host and board presets, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host
cmake --build --preset host
cmake --preset board
cmake --build --preset board
ctest --preset host -j"$(nproc)"
ctest --preset board -j"$(nproc)"
