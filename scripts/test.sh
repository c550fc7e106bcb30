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
# Every test again under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (the asan
# test preset carries the sanitizer options).
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j"$(nproc)"
# Each fuzz harness for a short bounded run (scripts/fuzz.sh SECONDS runs them for longer).
cmake --preset fuzz
cmake --build --preset fuzz
scripts/fuzz.sh 20
