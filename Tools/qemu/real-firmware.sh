#!/usr/bin/env bash
# Runs the board's firmware files in the UEFI firmware for QEMU (Debian's ovmf), dispatched by the
# firmware's own PEI, DXE and SMM cores and followed through QEMU's gdb stub by fwprobe, and prints
# for each module: dispatched or not, where it ran, its service calls, how it ended.
#
#   Tools/qemu/real-firmware.sh [pei|dxe|smm|board|all|compare|RUN...] [--accesses] [--verbose]
#
#   pei      PlatformPei after memory (copied and relocated) and in place from the a-priori list
#   dxe      PlatformDxe halting on QEMU's MSR 0xC0010058
#   smm      PlatformSmm halting in SMRAM, and attaching to an S3 block in SMM
#   board    PlatformPei and PlatformDxe among the stand-ins, through ReadyToBoot
#   all      every run of the board tests (Tools/qemu/runs), the ones that must fail included
#   compare  the runs that name a boardsim scenario, each module's service calls beside boardsim's
#   RUN      a run description by name (runs/, runs/must-fail/, runs/explore/) or path
# Installs what is missing and builds the board preset first (and the host preset's boardsim for
# compare). Exit status: 0 when every run held what it expects, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/../.."
runs=Tools/qemu/runs
options=()
targets=()
for arg in "$@"; do
  case "$arg" in
    --accesses|--verbose) options+=("$arg") ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(all)

scripts/install-deps.sh || exit 1
build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" "${@:2}" >/dev/null ||
    { echo "real-firmware: the $1 build failed (cmake --build --preset $1 shows why)" >&2; exit 1; }
}
build board
probe=build/board/bin/fwprobe

find_run() {
  for folder in "$runs" "$runs/must-fail" "$runs/explore"; do
    if [ -f "$folder/$1.json" ]; then echo "$folder/$1.json"; return; fi
  done
  [ -f "$1" ] && echo "$1"
}

failed=0
run_one() {  # run file; a run under must-fail/ must fail because its module is not dispatched
  local file=$1 name output status
  name=$(basename "$file" .json)
  output=$("$probe" run "$file" "${options[@]}" "${@:2}")
  status=$?
  echo "$output"
  if [[ "$file" == */must-fail/* ]]; then
    if [ $status -eq 1 ] && grep -q "^FAIL: $name: .* was not dispatched" <<<"$output"; then
      echo "(as it must: $name shows a module that cannot be dispatched)"
    else
      echo "real-firmware: $name should have failed because its module is not dispatched" >&2
      failed=1
    fi
  elif [ $status -ne 0 ]; then
    failed=1
  fi
  echo
}

compare() {
  build host --target boardsim
  local file name scenario trace modules
  for file in "$runs"/*.json; do
    name=$(basename "$file" .json)
    scenario=$(sed -n 's/.*"scenario": *"\([^"]*\)".*/\1/p' "$file")
    [ -n "$scenario" ] || continue
    trace=build/board/real-firmware/$name.jsonl
    run_one "$file" --trace-json "$trace"
    build/host/bin/boardsim boot "$scenario" --trace-json "build/board/real-firmware/$scenario.boardsim.jsonl" >/dev/null
    modules=$(grep -o '"Platform\(Pei\|Dxe\|Smm\)": *{' "$file" | grep -o 'Platform[A-Za-z]*')
    for module in $modules; do
      echo "== $name: $module in real firmware beside boardsim boot $scenario"
      "$probe" compare "$trace" "build/board/real-firmware/$scenario.boardsim.jsonl" --module "$module"
      echo
    done
  done
}

mkdir -p build/board/real-firmware
for target in "${targets[@]}"; do
  case "$target" in
    pei) for r in pei-end pei-apriori; do run_one "$runs/$r.json"; done ;;
    dxe) run_one "$runs/dxe-halt.json" ;;
    smm) for r in smm-halt smm-attach; do run_one "$runs/$r.json"; done ;;
    board) run_one "$runs/board.json" ;;
    all) for r in "$runs"/*.json "$runs"/must-fail/*.json; do run_one "$r"; done ;;
    compare) compare ;;
    *)
      file=$(find_run "$target")
      if [ -z "$file" ]; then
        echo "real-firmware: no run \"$target\" (pei, dxe, smm, board, all, compare, or a file in $runs)" >&2
        exit 2
      fi
      run_one "$file" ;;
  esac
done
exit $failed
