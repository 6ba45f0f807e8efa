#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Speech quality under frame loss, nb57's two concealments against Opus:
#   bench/concealment.sh [BUILD_DIR]
# For 0, 5, 10 and 20 % random loss (seed 7) and for bursts (10 % with a
# mean burst of 3 frames, and 20 % with bursts of 5): MCD and LSD (dB,
# bench/quality.py, as the project measures them), the mean over the
# fixtures and the demo sample, of
#   nb57 comfort: `nb57 decode --frame-loss R:7` (the default concealment);
#   nb57 repeat:  the same with --conceal repeat;
#   Opus 6 kbit/s, 20 ms frames, with its packet-loss concealment
#   (opus-tools: opusenc --bitrate 6 --framesize 20, opusdec --packet-loss N;
#   opusdec has no burst model, so the burst rows have no Opus figure).
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
nb57="$build/tools/nb57"
quality="$root/bench/quality.py"
for tool in opusenc opusdec sox; do
  command -v "$tool" >/dev/null || { echo "concealment.sh: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

inputs=()
for f in "$root"/tests/data/*.raw; do inputs+=("$f"); done
sox "$root/samples/demo.flac" -t raw -e signed -b 16 -c 1 -r 8000 "$tmp/demo.raw"
inputs+=("$tmp/demo.raw")
for f in "${inputs[@]}"; do
  n=$(basename "$f" .raw)
  "$nb57" encode --quiet --raw "$f" "$tmp/$n.n57"
  sox -t raw -r 8000 -e signed -b 16 -c 1 "$f" "$tmp/$n.wav"
  opusenc --quiet --bitrate 6 --framesize 20 "$tmp/$n.wav" "$tmp/$n.opus"
done

# mean KIND LOSS [BURST]: "MCD LSD" over the inputs.
mean() {
  local kind=$1 loss=$2 burst=${3:-}
  for f in "${inputs[@]}"; do
    n=$(basename "$f" .raw)
    out="$tmp/$n.out.raw"
    case "$kind" in
      comfort|repeat)
        channel=(--frame-loss "$loss:7")
        [ -n "$burst" ] && channel=(--burst-loss "$loss:$burst:7")
        "$nb57" decode --quiet --raw --force --conceal "$kind" "${channel[@]}" "$tmp/$n.n57" "$out" ;;
      opus)
        opusdec --quiet --rate 8000 --packet-loss "$(awk -v l="$loss" 'BEGIN { print l * 100 }')" \
          "$tmp/$n.opus" "$tmp/$n.out.wav"
        sox "$tmp/$n.out.wav" -t raw -e signed -b 16 -c 1 -r 8000 "$out" ;;
    esac
    /usr/bin/python3 "$quality" "$f" "$out"
  done | awk '{ m += $4; l += $7; n++ } END { printf "%5.2f / %5.2f", m / n, l / n }'
}

echo "MCD / LSD in dB, mean over ${#inputs[@]} files (lower is better)"
printf '%-22s %-15s %-15s %-15s\n' "loss" "nb57 comfort" "nb57 repeat" "Opus 6 kbit/s"
for loss in 0 0.05 0.1 0.2; do
  printf '%-22s %-15s %-15s %-15s\n' "$(awk -v l="$loss" 'BEGIN { printf "%g %%", l * 100 }')" \
    "$(mean comfort "$loss")" "$(mean repeat "$loss")" "$(mean opus "$loss")"
done
for spec in 0.1:3 0.2:5; do
  loss=${spec%%:*}
  burst=${spec##*:}
  printf '%-22s %-15s %-15s %-15s\n' "$(awk -v l="$loss" -v b="$burst" 'BEGIN { printf "%g %%, bursts of %g", l * 100, b }')" \
    "$(mean comfort "$loss" "$burst")" "$(mean repeat "$loss" "$burst")" "-"
done
