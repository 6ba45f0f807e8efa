#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's main job: encode and decode the bundled speech sample with
# the nb57 command of a build, and say what was written.
#   scripts/demo.sh [BUILD_DIR]        (default build/release; `make demo` builds it first)
# The outputs go to demo/ beside BUILD_DIR, with a picture of the sample
# and of its decoded speech (demo.png).
set -euo pipefail
# A relative BUILD_DIR is taken from where the script is run, not from the
# repository root it moves to.
case "${1:-}" in
  "" | /*) ;;
  *) set -- "$PWD/$1" ;;
esac
cd "$(dirname "$0")/.."

build=${1:-build/release}
nb57="$build/tools/nb57"
sample=samples/demo.flac
out="$(dirname "$build")/demo"

if [ ! -x "$nb57" ]; then
  echo "demo: $nb57 not found; build first (make build, or cmake --build $build)" >&2
  exit 2
fi
if [ ! -r "$sample" ]; then
  echo "demo: $sample is missing" >&2
  exit 2
fi
mkdir -p "$out"

now() { date +%s%N; }
bytes() { stat -c %s "$1"; }
# awk does the arithmetic: durations in seconds, speeds as multiples of real time.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

t0=$(now)
"$nb57" --quiet encode "$sample" "$out/demo.n57"
t1=$(now)
"$nb57" --quiet decode "$out/demo.n57" "$out/demo.wav"
t2=$(now)
"$nb57" --quiet decode --warp 1.5 "$out/demo.n57" "$out/demo-slow.wav"
# The picture in the README (doc/demo.png is a copy): input above, decoded below.
"$nb57" plot "$sample" "$out/demo.n57" --panels spectrogram,pitch,voicing --size 900x800 -o "$out/demo.png"

n57_bytes=$(bytes "$out/demo.n57")
frames=$((n57_bytes / 7))
seconds=$(calc "%.3f" "$frames * 0.0225")
wav_bytes=$(bytes "$out/demo.wav")
wav_seconds=$(calc "%.3f" "($wav_bytes - 44) / 16000")
slow_bytes=$(bytes "$out/demo-slow.wav")
slow_seconds=$(calc "%.3f" "($slow_bytes - 44) / 16000")
enc_speed=$(calc "%.0f" "$seconds / (($t1 - $t0) / 1e9)")
dec_speed=$(calc "%.0f" "$wav_seconds / (($t2 - $t1) / 1e9)")

echo "nb57 demo: $("$nb57" --version)"
echo
printf '  %-28s %s\n' "$sample" "$(bytes "$sample") bytes (16 kHz FLAC)"
printf '  %-28s %s\n' "$out/demo.n57" "$frames frames, $n57_bytes bytes, $seconds s at 2400 bit/s (encoded at ${enc_speed}x real time)"
printf '  %-28s %s\n' "$out/demo.wav" "$wav_bytes bytes, $wav_seconds s, 8000 Hz mono 16-bit WAV (decoded at ${dec_speed}x real time)"
printf '  %-28s %s\n' "$out/demo-slow.wav" "$slow_bytes bytes, $slow_seconds s (--warp 1.5: same pitch, 1.5x as long)"
printf '  %-28s %s\n' "$out/demo.png" "spectrogram, pitch and voicing of the input and of the decoded speech"
echo
"$nb57" info "$out/demo.n57" | sed 's/^/  /'
echo
echo "Listen with: aplay $out/demo.wav   (or any player; sox's play works too)"
