#!/usr/bin/env bash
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

# The demo sample: 16 kHz FLAC, so the tool's resampler is exercised.
espeak-ng -v en -p 45 -s 150 -w "$tmp/demo.wav" \
  "This is the nb57 speech codec. It codes each frame of speech in fifty four bits."
sox "$tmp/demo.wav" -r 16000 samples/demo.flac gain -n -3
ls -l tests/data/*.raw samples/demo.flac
