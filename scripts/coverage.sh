#!/usr/bin/env bash
# Line coverage of the module code (PlatformPei, PlatformDxe, PlatformSmm, Library) under every
# host test, the bundled scenarios' boots and their fault sweeps. Builds the `coverage` preset,
# runs its tests from fresh counts, and writes:
#   build/coverage/coverage.txt          per file: lines, lines run, percentage, lines never run
#   build/coverage/coverage/index.html   the same with annotated sources
# It is a map of what no test reaches, not a target. COVERAGE_BUILD_DIR picks another build dir.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR="${COVERAGE_BUILD_DIR:-build/coverage}"
scripts/install-deps.sh
cmake --preset coverage -B "$DIR"
cmake --build "$DIR"
find "$DIR" -name '*.gcda' -delete
ctest --test-dir "$DIR" --output-on-failure -j"$(nproc)" || echo "coverage.sh: some tests failed; the report covers what ran" >&2
mkdir -p "$DIR/coverage"
filters=(--filter 'PlatformPei/' --filter 'PlatformDxe/' --filter 'PlatformSmm/' --filter 'Library/'
         --exclude '.*/Test/.*' --exclude '.*/Fuzz/.*' --exclude '.*/Image/.*' --exclude '.*/SeamBoard\.cpp')
gcovr --root . "${filters[@]}" --gcov-ignore-parse-errors --txt "$DIR/coverage.txt" \
      --html-details "$DIR/coverage/index.html" --print-summary "$DIR"
echo "coverage.sh: $DIR/coverage.txt, $DIR/coverage/index.html"
