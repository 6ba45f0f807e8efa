#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The GStreamer elements in real pipelines, compared with the nb57 tool:
#   scripts/run-gst-pipeline.sh [BUILD_DIR]
# 1. WAV -> wavparse ! audioconvert ! audioresample ! nb57enc ! nb57dec ! wavenc
#    gives the samples of `nb57 encode` + `nb57 decode`;
# 2. a .n57 file read with filesrc and caps, decoded at warp 2.0, gives the
#    samples of `nb57 decode --warp 2.0`;
# 3. the same file without caps gives the samples of `nb57 decode`.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
nb57="$build/tools/nb57"
export GST_PLUGIN_PATH_1_0="$build/gst"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_REGISTRY_1_0="$tmp/registry.bin"

gst-inspect-1.0 nb57enc >/dev/null
gst-inspect-1.0 nb57dec >/dev/null

samples() { sox "$1" -t raw -e signed -b 16 -c 1 -r 8000 "$2"; }

sox -t raw -r 8000 -e signed -b 16 -c 1 "$root/tests/data/speech_low.raw" "$tmp/in.wav"
gst-launch-1.0 -q filesrc location="$tmp/in.wav" ! wavparse ! audioconvert ! audioresample ! nb57enc ! nb57dec \
  ! wavenc ! filesink location="$tmp/gst.wav"
"$nb57" encode --quiet "$tmp/in.wav" "$tmp/tool.n57"
"$nb57" decode --quiet "$tmp/tool.n57" "$tmp/tool.wav"
samples "$tmp/gst.wav" "$tmp/gst.raw"
samples "$tmp/tool.wav" "$tmp/tool.raw"
cmp "$tmp/gst.raw" "$tmp/tool.raw"
echo "gst pipeline: encode+decode of $(($(stat -c %s "$tmp/tool.raw") / 2)) samples matches nb57 encode/decode"

gst-launch-1.0 -q filesrc location="$tmp/tool.n57" ! "audio/x-nb57,rate=8000,channels=1" ! nb57dec warp=2.0 \
  ! wavenc ! filesink location="$tmp/gst-slow.wav"
"$nb57" decode --quiet --warp 2.0 "$tmp/tool.n57" "$tmp/tool-slow.wav"
samples "$tmp/gst-slow.wav" "$tmp/gst-slow.raw"
samples "$tmp/tool-slow.wav" "$tmp/tool-slow.raw"
cmp "$tmp/gst-slow.raw" "$tmp/tool-slow.raw"
echo "gst pipeline: filesrc ! nb57dec warp=2.0 of $(($(stat -c %s "$tmp/tool-slow.raw") / 2)) samples matches nb57 decode --warp 2.0"

# Without caps (the element sets its output format when it starts).
gst-launch-1.0 -q filesrc location="$tmp/tool.n57" ! nb57dec ! filesink location="$tmp/gst-nocaps.raw"
cmp "$tmp/gst-nocaps.raw" "$tmp/tool.raw"
echo "gst pipeline: filesrc ! nb57dec without caps of $(($(stat -c %s "$tmp/tool.raw") / 2)) samples matches nb57 decode"
