#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the speech fixtures with espeak-ng and sox, repeatably (sox -R: its
# noise and dither are seeded), so that the same versions give the same bytes.
# Outputs are committed; tests never run this.
#
#   scripts/make-fixtures.sh          write them into tests/data/ and samples/
#   scripts/make-fixtures.sh DIR      write them into DIR/tests/data/ and DIR/samples/
#   scripts/make-fixtures.sh --check  make them in a temporary folder and compare
#                                     them with the committed bytes
#
# --check fails on a difference only with the espeak-ng and sox versions the
# README records ("Test speech"); with others it says the versions differ and
# lists what differs without failing (their voices and filters change bytes).
#
# tests/data/speech_low.raw and speech_high.raw, the first two fixtures, are
# recordings kept as committed: they were made with sox's unseeded dither, so
# no run can make their bytes again, and the golden table rests on them. This
# script leaves them alone. They were made by
#   espeak-ng -v VOICE -p PITCH -s SPEED -w say.wav TEXT
#   sox say.wav -r 8000 -c 1 -b 16 -e signed-integer -L OUT gain -n -3 dither -s
# with (en, 25, 150, "The quick brown fox jumps over the lazy dog near the river
# bank.") and (en+f3, 75, 160, "Speech coding at two thousand four hundred bits
# per second.").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The versions the README's "Test speech" paragraph records.
espeak_version="1.51"
sox_version="14.4.2"

check=0
out=.
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  -*) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  *) out=$1 ;;
esac

scripts/install-deps.sh fixtures
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if [ "$check" = 1 ]; then out=$tmp/made; fi
mkdir -p "$out/tests/data" "$out/samples"
data=$out/tests/data

# Fixtures that work the pitch tracker harder than one talker.
# Two talkers at once: a low male and a high female voice, mixed.
espeak-ng -v en -p 20 -s 150 -w "$tmp/a.wav" "Seven ships sailed north across the cold grey sea."
espeak-ng -v en+f3 -p 80 -s 170 -w "$tmp/b.wav" "Nine bright lamps were lit along the harbour wall."
sox -R -m "$tmp/a.wav" "$tmp/b.wav" -r 8000 -c 1 -b 16 -e signed-integer -L "$data/two_voices.raw" \
  trim 0 2.5 gain -n -3 dither -s
# A buzz whose pitch glides across the whole range, 55 Hz up to 440 Hz and
# back, linearly in frequency (periods of about 145 down to 18 samples),
# shaped by two formants.
sox -R -n -r 8000 -c 1 -b 16 -e signed-integer "$tmp/up.wav" synth 1.2 sawtooth 55:440
sox -R -n -r 8000 -c 1 -b 16 -e signed-integer "$tmp/down.wav" synth 1.2 sawtooth 440:55
sox -R "$tmp/up.wav" "$tmp/down.wav" -r 8000 -c 1 -b 16 -e signed-integer -L "$data/pitch_glide.raw" \
  gain -12 equalizer 700 2q +8 equalizer 1800 2q +4 lowpass 3400 gain -n -3 dither -s
# Speech in pink noise, about 10 dB below the speech.
espeak-ng -v en -p 40 -s 150 -w "$tmp/c.wav" "Five quiet birds flew over the noisy road."
sox -R "$tmp/c.wav" -r 8000 -c 1 "$tmp/c8.wav" trim 0 2.5 gain -n -3
sox -R -n -r 8000 -c 1 "$tmp/noise.wav" synth 2.5 pinknoise gain -n -16
sox -R -m "$tmp/c8.wav" "$tmp/noise.wav" -b 16 -e signed-integer -L "$data/speech_noise.raw" gain -n -3 dither -s

# The demo sample: 16 kHz FLAC, so the tool's resampler is exercised.
espeak-ng -v en -p 45 -s 150 -w "$tmp/demo.wav" \
  "This is the nb57 speech codec. It codes each frame of speech in fifty four bits."
sox -R "$tmp/demo.wav" -r 16000 "$out/samples/demo.flac" gain -n -3

made=(tests/data/two_voices.raw tests/data/pitch_glide.raw tests/data/speech_noise.raw samples/demo.flac)
if [ "$check" = 0 ]; then
  (cd "$out" && ls -l "${made[@]}")
  exit 0
fi

have_espeak=$(espeak-ng --version | sed -n 's/.*text-to-speech: *\([^ ]*\).*/\1/p')
have_sox=$(sox --version | sed -n 's/.*SoX v\([^ ]*\).*/\1/p')
echo "make-fixtures: espeak-ng $have_espeak (README: $espeak_version), sox $have_sox (README: $sox_version)"
differ=()
for f in "${made[@]}"; do
  cmp -s "$out/$f" "$root/$f" || differ+=("$f")
done
if [ ${#differ[@]} -eq 0 ]; then
  echo "make-fixtures: ${#made[@]} fixtures made again, byte for byte the committed ones"
  exit 0
fi
if [ "$have_espeak" != "$espeak_version" ] || [ "$have_sox" != "$sox_version" ]; then
  echo "make-fixtures: other versions than the README records; these differ, as they may: ${differ[*]}"
  exit 0
fi
echo "make-fixtures: made again, these differ from the committed bytes: ${differ[*]}" >&2
exit 1
