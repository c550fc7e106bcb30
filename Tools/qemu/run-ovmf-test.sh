#!/usr/bin/env bash
# Runs a DXE driver image in real UEFI firmware: boots QEMU with the UEFI firmware for QEMU
# (Debian's ovmf), lets the firmware's shell load the image from a FAT drive through startup.nsh,
# records every port write with QEMU's own trace, and checks that the image ends in the post-code
# halt with CODE:
#   port 0xE0: 0xDEAD (16 bits), then port 0x80: the code's low byte, then the scrolling display
#   DE AD c3 c2 c1 c0 (the code's bytes, high to low) over and over. QEMU's port-0x80 device keeps
#   only the low byte of each 32-bit write, so these are the bytes it records.
# QEMU is stopped as soon as two full cycles were seen, on a wrong record, or at the time limit.
#
# Usage: run-ovmf-test.sh IMAGE.efi [CODE]     (CODE defaults to 0x90869)
# Environment: QEMU_TIME_LIMIT (seconds, default 180), OVMF_FIRMWARE (default /usr/share/ovmf/OVMF.fd),
#              QEMU_KEEP_DIR (keep the work folder with the console log and trace there).
set -euo pipefail

image=${1:?usage: run-ovmf-test.sh IMAGE.efi [CODE]}
code=$(( ${2:-0x90869} ))
limit=${QEMU_TIME_LIMIT:-180}
firmware=${OVMF_FIRMWARE:-/usr/share/ovmf/OVMF.fd}
cycles_wanted=2
trace_limit=$(( 1 << 30 ))

for tool in qemu-system-x86_64 "$firmware" "$image"; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -f "$tool" ]; then
    echo "FAIL: $tool not found (scripts/install-deps.sh installs qemu-system-x86 and ovmf)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ovmf-test.XXXXXX")
qemu_pid=""
stop_qemu() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  qemu_pid=""
}
cleanup() {
  stop_qemu
  if [ -n "${QEMU_KEEP_DIR:-}" ]; then
    mkdir -p "$QEMU_KEEP_DIR" && cp "$work/console.log" "$QEMU_KEEP_DIR/" 2>/dev/null || true
    head -c 50000000 "$work/trace.log" > "$QEMU_KEEP_DIR/trace.log" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The FAT drive: the image and the shell script that loads (and so starts) it.
mkdir "$work/fat"
name=$(basename "$image")
cp "$image" "$work/fat/$name"
printf 'fs0:\r\nload %s\r\n' "$name" > "$work/fat/startup.nsh"

# The expected records, as port:value:size.
hex() { printf '%x' "$1"; }
first=( "e0:dead:2" "80:$(hex $(( code & 0xFF ))):1" )
cycle=( "80:de:1" "80:ad:1" )
for shift in 24 16 8 0; do cycle+=( "80:$(hex $(( (code >> shift) & 0xFF ))):1" ); done
wanted=$(( ${#first[@]} + cycles_wanted * ${#cycle[@]} ))

# Port writes from the trace: 0xE0 lands in QEMU's unassigned I/O ('io'), port 0x80 in its
# post-code device ('ioport80', whose other three ports get the upper bytes of a wide write).
records() {
  grep -m "$1" -E "addr 0x(e0|80) value 0x[0-9a-f]+ size [0-9]+ name '(io|ioport80)'$" "$work/trace.log" 2>/dev/null |
    sed -E 's/.*addr 0x([0-9a-f]+) value 0x([0-9a-f]+) size ([0-9]+) name .*/\1:\2:\3/' || true
}

# 0: pattern complete; 1: not yet; 2: a wrong record.
check() {
  local -a got
  mapfile -t got < <(records $(( wanted + 1000 )) | sed -n '/^e0:/,$p' | head -n "$wanted")
  local i expect
  for (( i = 0; i < ${#got[@]}; i++ )); do
    if (( i < ${#first[@]} )); then
      expect=${first[$i]}
    else
      expect=${cycle[$(( (i - ${#first[@]}) % ${#cycle[@]} ))]}
    fi
    if [ "${got[$i]}" != "$expect" ]; then
      echo "record $i is ${got[$i]}, expected $expect"
      return 2
    fi
  done
  (( ${#got[@]} == wanted )) && return 0 || return 1
}

start=$(date +%s)
# TCG only: the test is about QEMU's own processor model (no MMIO configuration MSR). QEMU runs
# under timeout, so it ends by itself even if this script is killed before it can stop it.
timeout --kill-after=5 $(( limit + 30 )) qemu-system-x86_64 -accel tcg -m 256 -bios "$firmware" \
  -drive "format=raw,file=fat:rw:$work/fat" -net none -nographic -no-reboot \
  -trace memory_region_ops_write -D "$work/trace.log" </dev/null >"$work/console.log" 2>&1 &
qemu_pid=$!

verdict=1
while :; do
  sleep 0.5
  set +e
  problem=$(check)
  verdict=$?
  set -e
  (( verdict != 1 )) && break
  if ! kill -0 "$qemu_pid" 2>/dev/null; then
    problem="QEMU ended before the pattern was complete"
    break
  fi
  if (( $(date +%s) - start >= limit )); then
    problem="time limit of ${limit} s reached"
    break
  fi
  # The halt loop writes without pause, and QEMU logs more than the ports: keep the disk safe.
  if (( $(stat -c %s "$work/trace.log" 2>/dev/null || echo 0) > trace_limit )); then
    problem="trace passed $(( trace_limit >> 20 )) MiB without the pattern"
    break
  fi
done
elapsed=$(( $(date +%s) - start ))
stop_qemu

if (( verdict == 0 )); then
  echo "PASS: $name halted with post code $(printf '0x%x' "$code") in real UEFI firmware (${elapsed} s)"
  echo "records: $(records $(( wanted + 1000 )) | sed -n '/^e0:/,$p' | head -n "$wanted" | tr '\n' ' ')"
  exit 0
fi
echo "FAIL: $name in real UEFI firmware: $problem (${elapsed} s)" >&2
echo "expected: ${first[*]} then (${cycle[*]}) repeated" >&2
echo "recorded: $(records 40 | tr '\n' ' ')" >&2
echo "--- console (last lines)" >&2
tail -c 3000 "$work/console.log" | tr -d '\033' | tail -n 15 >&2 || true
exit 1
