#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates the committed speech fixtures with espeak-ng and sox.
# Outputs are committed; tests never run this.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fixtures
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

say() { # voice pitch speed text out
  espeak-ng -v "$1" -p "$2" -s "$3" -w "$tmp/say.wav" "$4"
  sox "$tmp/say.wav" -r 8000 -c 1 -b 16 -e signed-integer -L "$5" gain -n -3 dither -s
}

say en 25 150 "The quick brown fox jumps over the lazy dog near the river bank." tests/data/speech_low.raw
say en+f3 75 160 "Speech coding at two thousand four hundred bits per second." tests/data/speech_high.raw

# Fixtures that work the pitch tracker harder than one talker. sox -R keeps
# its noise and dither repeatable.
# Two talkers at once: a low male and a high female voice, mixed.
espeak-ng -v en -p 20 -s 150 -w "$tmp/a.wav" "Seven ships sailed north across the cold grey sea."
espeak-ng -v en+f3 -p 80 -s 170 -w "$tmp/b.wav" "Nine bright lamps were lit along the harbour wall."
sox -R -m "$tmp/a.wav" "$tmp/b.wav" -r 8000 -c 1 -b 16 -e signed-integer -L tests/data/two_voices.raw \
  trim 0 2.5 gain -n -3 dither -s
# A buzz whose pitch glides across the whole range, 55 Hz up to 440 Hz and
# back, linearly in frequency (periods of about 145 down to 18 samples),
# shaped by two formants.
sox -R -n -r 8000 -c 1 -b 16 -e signed-integer "$tmp/up.wav" synth 1.2 sawtooth 55:440
sox -R -n -r 8000 -c 1 -b 16 -e signed-integer "$tmp/down.wav" synth 1.2 sawtooth 440:55
sox -R "$tmp/up.wav" "$tmp/down.wav" -r 8000 -c 1 -b 16 -e signed-integer -L tests/data/pitch_glide.raw \
  gain -12 equalizer 700 2q +8 equalizer 1800 2q +4 lowpass 3400 gain -n -3 dither -s
# Speech in pink noise, about 10 dB below the speech.
espeak-ng -v en -p 40 -s 150 -w "$tmp/c.wav" "Five quiet birds flew over the noisy road."
sox -R "$tmp/c.wav" -r 8000 -c 1 "$tmp/c8.wav" trim 0 2.5 gain -n -3
sox -R -n -r 8000 -c 1 "$tmp/noise.wav" synth 2.5 pinknoise gain -n -16
sox -R -m "$tmp/c8.wav" "$tmp/noise.wav" -b 16 -e signed-integer -L tests/data/speech_noise.raw gain -n -3 dither -s

# The demo sample: 16 kHz FLAC, so the tool's resampler is exercised.
espeak-ng -v en -p 45 -s 150 -w "$tmp/demo.wav" \
  "This is the nb57 speech codec. It codes each frame of speech in fifty four bits."
sox "$tmp/demo.wav" -r 16000 samples/demo.flac gain -n -3
ls -l tests/data/*.raw samples/demo.flac
