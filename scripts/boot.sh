#!/usr/bin/env bash
# Installs what is missing, builds boardsim with the module images (host preset), and boots the default
# scenario on the emulated board: the trace by phase, then the summary. Arguments go to `boardsim boot`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target boardsim
exec ./build/host/bin/boardsim boot "$@"
