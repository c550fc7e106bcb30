#!/usr/bin/env bash
# Size of each board image and of each of its sections, the code each source file brings in (from
# the linker's map), and each image's size budget (docs/PERFORMANCE.md).
#
#   scripts/image-report.sh [--check] [BUILD_DIR]
#       BUILD_DIR   the board build, default build/board (configured and built if missing)
#       --check     no build; exit 1 when an image is missing or over its budget (the board
#                   preset's test BoardImage.SizeBudgets runs this)
#
# The budget counts the bytes of the image file, which is what goes into the flash part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
build=${1:-$root/build/board}

if [ "$check" = 0 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset board -B "$build" >/dev/null
  fi
  cmake --build "$build" >/dev/null
fi
imageinfo=$build/bin/imageinfo
[ -x "$imageinfo" ] || { echo "image-report.sh: $imageinfo is missing: build the board preset first" >&2; exit 2; }

# image file, its budget in bytes, the linker map of the module
images=(
  "PlatformPei.te 2048 PlatformPei/PlatformPei.map"
  "PlatformDxe.efi 16384 PlatformDxe/PlatformDxe.map"
  "PlatformSmm.efi 16384 PlatformSmm/PlatformSmm.map"
)

over=0
for entry in "${images[@]}"; do
  read -r name budget map <<<"$entry"
  image=$build/images/$name
  if [ ! -f "$image" ]; then
    echo "$name: missing ($image)"
    over=1
    continue
  fi
  bytes=$(stat -c %s "$image")
  verdict="within budget"
  if [ "$bytes" -gt "$budget" ]; then
    verdict="OVER BUDGET"
    over=1
  fi
  report=$("$imageinfo" "$image")
  memory=$(sed -n 's/^size of image: \(0x[0-9A-F]*\)$/\1/p' <<<"$report")
  printf '%s: %d bytes in the file, budget %d (%d%%, %s); %d bytes in memory\n' \
    "$name" "$bytes" "$budget" $((bytes * 100 / budget)) "$verdict" $((memory))
  # "[0] .text    address 0x220  virtual size 0x1DD7   raw size 0x1DE0 ..."
  awk '/^  \[[0-9]+\] / {
         printf "  %-8s %6d bytes (%d in the file)\n", $2, strtonum_hex($7), strtonum_hex($10)
       }
       function strtonum_hex(h,   i, c, v) {
         v = 0; h = toupper(substr(h, 3))
         for (i = 1; i <= length(h); i++) { c = index("0123456789ABCDEF", substr(h, i, 1)) - 1; v = v * 16 + c }
         return v
       }' <<<"$report"
  if [ "$check" = 0 ] && [ -f "$build/$map" ]; then
    # Code by source file: each public symbol of section 1 (code) runs to the next one.
    echo "  code by source file:"
    awk 'function hex(h,   i, c, v) { v = 0; h = toupper(h)
                                       for (i = 1; i <= length(h); i++) { c = index("0123456789ABCDEF", substr(h, i, 1)) - 1; v = v * 16 + c }
                                       return v }
         $1 ~ /^0001:/ && $3 == ".text" { print hex(substr($2, 1, length($2) - 1)), "(end)"; next }
         $1 ~ /^0001:/ && NF >= 4 { print hex(substr($1, 6)), $NF }' "$build/$map" |
      sort -n -s -k1,1 |
      awk '{ if (NR > 1 && last != "(end)") size[last] += $1 - at; at = $1; last = $2 }
           END { for (f in size) if (size[f] > 0) printf "%6d %s\n", size[f], f }' |
      sort -rn | awk '{ printf "    %-28s %6d bytes\n", $2, $1 }'
  fi
done
exit "$over"
