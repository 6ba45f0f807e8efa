#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a Cortex-M4 test image on the emulator's mps2-an386 board with
# semihosting, its virtual clock counting instructions (-icount shift=0),
# and keeps what it printed.
#   scripts/run-cortex-m4.sh IMAGE.elf OUTPUT [BOARD]
# BOARD is mps2-an386 (Cortex-M4) unless given (mps2-an500: the Cortex-M7 one).
# Exits with the image's status (semihosting SYS_EXIT); a hung image is
# stopped after 10 minutes.
set -euo pipefail
image=$1
out=$2
board=${3:-mps2-an386}
status=0
timeout 600 qemu-system-arm -M "$board" -nographic -monitor none -serial none \
  -semihosting-config enable=on,target=native -icount shift=0 -kernel "$image" >"$out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-cortex-m4: $image exited with status $status; its output:" >&2
  grep -v '^samples\|^site' "$out" >&2 || true
fi
exit "$status"
