#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Guest instructions per frame of the aarch64 build under qemu-user.
#
#   scripts/count-aarch64.sh [aarch64-build-dir]     (default build/aarch64)
#
# Builds the instruction-counting QEMU plugin (bench/qemu_insn_count.c) with
# the host's cc and the C-API frame loop (bench/frame_loop.c) for aarch64
# against the build's libnb57.a, both into <build-dir>/insn-count/ when
# missing or older than their inputs. It then encodes SHORT and LONG frames
# of the speech fixtures (about 2 and 11 seconds), and decodes as many of the
# frames so made, each run counted whole; the difference of the two lengths
# cancels the process's start and exit. The last line is
#   aarch64 instructions per frame: encode N k, decode M k
# (thousands of instructions, one decimal). SHORT and LONG (frames) may be
# set in the environment; LONG at most 8000. With PROFILE=N the N functions
# with the most instructions per frame are listed too (per-block counts of
# the plugin's profile=FILE mapped to the loop's symbols).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# A directory given is taken from the current one; the default from the tree's top.
if [[ $# -ge 1 ]]; then
  build=$(cd "$1" 2>/dev/null && pwd) || { echo "count-aarch64: no directory $1" >&2; exit 1; }
else
  build=$here/build/aarch64
fi
short=${SHORT:-100}
long=${LONG:-500}
triple=aarch64-linux-gnu
sysroot=/usr/$triple

lib=$build/libnb57.a
if [[ ! -f $lib ]]; then
  echo "count-aarch64: $lib is missing; build it first (make aarch64)" >&2
  exit 1
fi
if (( short <= 0 || long <= short || long > 8000 )); then
  echo "count-aarch64: needs 0 < SHORT < LONG <= 8000 (got $short, $long)" >&2
  exit 1
fi
for tool in cc clang qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "count-aarch64: $tool is missing (scripts/install-deps.sh aarch64)" >&2; exit 1; }
done

out=$build/insn-count
mkdir -p "$out"
plugin=$out/libqemu_insn_count.so
if [[ ! -f $plugin || $here/bench/qemu_insn_count.c -nt $plugin ]]; then
  cc -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$plugin" "$here/bench/qemu_insn_count.c"
fi
loop=$out/frame_loop
if [[ ! -f $loop || $here/bench/frame_loop.c -nt $loop || $lib -nt $loop ]]; then
  # Linked statically, so that no dynamic loader runs (and no lazy binding
  # enters the counted frames).
  clang --target=$triple -std=c11 -O2 -Wall -Wextra -Werror -I"$here/include" \
    -o "$loop" "$here/bench/frame_loop.c" "$lib" -static -lstdc++ -lm
fi

# The speech fixtures one after another: 584 frames, looped when asked for more.
speech=$out/speech.raw
cat "$here"/tests/data/speech_low.raw "$here"/tests/data/speech_high.raw \
    "$here"/tests/data/two_voices.raw "$here"/tests/data/speech_noise.raw > "$speech"

profile=${PROFILE:-0}
run_counted() {  # prints the instruction count of one run of frame_loop "$@"
  local count=$out/count.txt
  local args=out=$count
  rm -f "$count"
  if (( profile > 0 )); then
    args+=,profile=$out/profile-$1-$3.txt
  fi
  # A run that fails still reaches the plugin's exit report: its count
  # would stand for frames that were never coded.
  if ! qemu-aarch64 -L "$sysroot" -plugin "$plugin,$args" "$loop" "$@" >/dev/null; then
    echo "count-aarch64: frame_loop $* failed under qemu-aarch64" >&2
    return 1
  fi
  local n
  n=$(sed -n 's/^insns: \([0-9]*\)$/\1/p' "$count" 2>/dev/null)
  if [[ -z $n ]]; then
    echo "count-aarch64: the plugin wrote no count for frame_loop $*" >&2
    return 1
  fi
  echo "$n"
}

list_functions() {  # the top $profile functions of the LONG run minus the SHORT one
  local nm=$triple-nm
  command -v "$nm" >/dev/null || nm=llvm-nm
  "$nm" -n --defined-only -C "$loop" > "$out/symbols.txt"
  python3 - "$out/symbols.txt" "$out/profile-$1-$short.txt" "$out/profile-$1-$long.txt" \
      "$(( long - short ))" "$profile" <<'PY'
import bisect, collections, sys
syms = []
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3 and parts[1] in "tTwW":
        syms.append((int(parts[0], 16), parts[2]))
starts = [a for a, _ in syms]
def totals(path):
    out = collections.Counter()
    for line in open(path):
        addr, insns = line.split()
        i = bisect.bisect_right(starts, int(addr, 16)) - 1
        out[syms[i][1] if i >= 0 else "?"] += int(insns)
    return out
a, b = totals(sys.argv[2]), totals(sys.argv[3])
frames, top = int(sys.argv[4]), int(sys.argv[5])
diff = {k: b[k] - a.get(k, 0) for k in b}
for name, d in sorted(diff.items(), key=lambda kv: -kv[1])[:top]:
    print("  %8.2f k  %s" % (d / frames / 1000, name[:110]))
PY
}

# The bits to decode: LONG frames encoded once, uncounted.
qemu-aarch64 -L "$sysroot" "$loop" encode "$speech" "$long" "$out/speech.bits" >/dev/null

declare -A per_frame
for mode in encode decode; do
  if [[ $mode == encode ]]; then
    a=$(run_counted encode "$speech" "$short" "$out/short.bits")
    b=$(run_counted encode "$speech" "$long" "$out/long.bits")
  else
    a=$(run_counted decode "$out/speech.bits" "$short")
    b=$(run_counted decode "$out/speech.bits" "$long")
  fi
  diff=$(( b - a ))
  frames=$(( long - short ))
  per_frame[$mode]=$(awk -v d="$diff" -v n="$frames" 'BEGIN { printf "%.1f", d / n / 1000 }')
  printf '%s: %d frames %d instructions, %d frames %d, difference %d over %d frames\n' \
    "$mode" "$short" "$a" "$long" "$b" "$diff" "$frames"
  if (( profile > 0 )); then
    list_functions "$mode"
  fi
done
echo "aarch64 instructions per frame: encode ${per_frame[encode]} k, decode ${per_frame[decode]} k"
