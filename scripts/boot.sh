#!/usr/bin/env bash
# Installs what is missing, builds the host preset, and boots the default scenario on the emulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
exec ./build/host/bin/boardsim boot "$@"
