#!/usr/bin/env bash
# Instruction counts of what PlatformBenchmarks measures, from one run under callgrind: the format
# engine beside glibc snprintf and stb_sprintf line by line and over the whole corpus, the cost of
# PlatformDebugPrint with the shipped settings, one boot of the default scenario, and the fault
# sweep of the default scenario per faulty boot. Instruction counts do not depend on the
# machine's load, so they are the figures to compare across changes (docs/PERFORMANCE.md).
#
#   scripts/callgrind.sh [BUILD_DIR]     BUILD_DIR defaults to build/host (configured if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/host}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" --target PlatformBenchmarks >/dev/null
bench=$build/bin/PlatformBenchmarks
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is missing (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" "$bench" --instructions >"$work/sections.txt" 2>"$work/valgrind.log"; then
  cat "$work/valgrind.log" >&2
  exit 1
fi

# Each measured section ends in a dump named after it: "dump NAME INSTRUCTIONS". The dump of
# PlatformDebugPrint's calls also gives the instructions inside the function itself, from its own
# cost lines ("dump debug-print inside INSTRUCTIONS").
for dump in "$work"/cg.*.*; do
  awk 'function named(line,   id, rest) {
         id = line; sub(/^c?fn=\(/, "", id); sub(/\).*/, "", id)
         rest = line; sub(/^c?fn=\([0-9]+\) ?/, "", rest)
         if (rest != "") names[id] = rest
         return names[id]
       }
       /^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); name = $0 }
       /^summary: / { total = $2 }
       /^fn=/ { inside = named($0) ~ /^PlatformDebugPrint\(/; next }
       /^cfn=/ { named($0); next }
       /^calls=/ { skip = 1; next }
       /^([0-9]|[+-]|\*)/ { if (skip) skip = 0; else if (inside) own += $2 }
       END {
         if (name != "") print "dump", name, total
         if (name == "debug-print disabled") print "dump debug-print inside", own
       }' "$dump"
done >"$work/dumps.txt"

awk '
  # From the program: "line NAME characters N" and "section NAME... calls N".
  $1 == "line" { chars[$2] = $4; order[++lines] = $2; next }
  $1 == "section" { name = $2; for (i = 3; i < NF - 1; i++) name = name " " $i; calls[name] = $NF; next }
  # From the dumps: "dump NAME... INSTRUCTIONS".
  $1 == "dump" { name = $2; for (i = 3; i < NF; i++) name = name " " $i; ir[name] = $NF; next }
  function per_call(name) { return calls[name] > 0 ? ir[name] / calls[name] : 0 }
  END {
    print "Format engine: instructions per rendered line (64 calls each, 512-byte buffer)"
    printf "%-11s %5s %7s %7s %7s %8s %8s %8s %10s %8s\n", "line", "chars", "ours", "glibc", "stb",
           "ours/ch", "glibc/ch", "stb/ch", "ours/glibc", "ours/stb"
    for (l = 1; l <= lines; l++) {
      L = order[l]
      o = per_call("format ours " L); g = per_call("format glibc " L); s = per_call("format stb " L)
      so += o; sg += g; ss += s; sc += chars[L]
      printf "%-11s %5d %7.0f %7.0f %7.0f %8.1f %8.1f %8.1f %10.2f %8.2f\n", L, chars[L], o, g, s,
             o / chars[L], g / chars[L], s / chars[L], o / g, o / s
    }
    printf "%-11s %5d %7.0f %7.0f %7.0f %8.1f %8.1f %8.1f %10.2f %8.2f\n", "corpus", sc, so, sg, ss,
           so / sc, sg / sc, ss / sc, so / sg, so / ss
    printf "budget: fewer instructions than stb_sprintf (%s), at most half of glibc snprintf (%s)\n\n",
           (so < ss) ? "met" : "MISSED", (so <= sg / 2) ? "met" : "MISSED"

    d = per_call("debug-print disabled"); e = per_call("debug-print empty-call")
    i = calls["debug-print disabled"] > 0 ? ir["debug-print inside"] / calls["debug-print disabled"] : 0
    print "PlatformDebugPrint with the shipped settings (output disabled), per call"
    printf "  inside PlatformDebugPrint:                  %.1f instructions\n", i
    printf "  whole call (argument set-up, call, loop):   %.1f instructions\n", d
    printf "  beyond a call to an empty function:         %.1f instructions\n", d - e
    printf "budget: at most 10 instructions (%s)\n\n", (i > 0 && i <= 10) ? "met" : "MISSED"

    print "Emulator: one boot of the default scenario"
    printf "  with raw accesses recorded (boardsim boot): %.0f instructions\n", per_call("boot default")
    printf "  decoded facts only:                         %.0f instructions\n", per_call("boot default-facts-only")
    printf "budget: under 2 ms of one core, a time: PlatformBenchmarks --benchmark_filter=boot\n\n"

    print "Emulator: the fault sweep of the default scenario, in one process"
    printf "  per faulty boot (the recording boot shared out): %.0f instructions (%d faulty boots)\n",
           per_call("sweep default"), calls["sweep default"]
  }' "$work/sections.txt" "$work/dumps.txt"
