#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Figures for nb57 over RTP (doc/rtp.md):
#   bench/rtp_link.sh [BUILD_DIR]
# 1. bandwidth on the wire at 1, 2, 4 and 8 frames per packet (IPv4 and IPv6);
# 2. what silence suppression (nb57enc dtx=true) leaves out of each fixture;
# 3. the delay of the coder itself through GStreamer, next to Opus at
#    6 kbit/s with 20 ms frames in the same pipeline (onset of a tone after
#    silence, input against output), and the mouth-to-ear latency that
#    packetisation and a jitter buffer add to it.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
export GST_PLUGIN_PATH_1_0="$build/gst"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_REGISTRY_1_0="$tmp/registry.bin"

echo "Bandwidth (7-byte frames, 44.44 frames/s; headers IPv4 20 + UDP 8 + RTP 12, IPv6 40 + 8 + 12)"
printf '%-18s %10s %12s %12s\n' "frames per packet" "packets/s" "IPv4 bit/s" "IPv6 bit/s"
for n in 1 2 4 8; do
  awk -v n="$n" 'BEGIN { p = 8000 / (180 * n); printf "%-18d %10.2f %12.0f %12.0f\n", n, p, (40 + 7 * n) * 8 * p, (60 + 7 * n) * 8 * p }'
done

echo
echo "Silence suppression (dtx=true, hangover 4 frames, an update every 8)"
printf '%-20s %8s %8s %8s\n' "fixture" "frames" "sent" "saved"
for f in "$root"/tests/data/*.raw; do
  name=$(basename "$f")
  sox -t raw -r 8000 -e signed -b 16 -c 1 "$f" "$tmp/in.wav"
  # With a second of silence after it, as a pause in a call would be.
  sox "$tmp/in.wav" "$tmp/pause.wav" pad 0 1
  for input in in pause; do
    gst-launch-1.0 -q filesrc location="$tmp/$input.wav" ! wavparse ! nb57enc ! filesink location="$tmp/all.n57"
    gst-launch-1.0 -q filesrc location="$tmp/$input.wav" ! wavparse ! nb57enc dtx=true ! filesink location="$tmp/dtx.n57"
    all=$(( $(stat -c %s "$tmp/all.n57") / 7 ))
    sent=$(( $(stat -c %s "$tmp/dtx.n57") / 7 ))
    label=$name
    [ "$input" = pause ] && label="$name +1 s"
    awk -v l="$label" -v a="$all" -v s="$sent" 'BEGIN { printf "%-20s %8d %8d %7.1f%%\n", l, a, s, 100 * (a - s) / a }'
  done
done

echo
echo "Delay through GStreamer (a 300 Hz tone after 1 s of silence; first output sample above 10 % of the peak)"
sox -n -r 8000 -b 16 -c 1 "$tmp/onset.wav" synth 1 sine 0 : synth 1 sine 300 vol 0.5
gst-launch-1.0 -q filesrc location="$tmp/onset.wav" ! wavparse ! nb57enc ! rtpnb57pay ! rtpnb57depay ! nb57dec \
  ! wavenc ! filesink location="$tmp/nb57.wav"
gst-launch-1.0 -q filesrc location="$tmp/onset.wav" ! wavparse ! audioconvert ! audioresample ! opusenc bitrate=6000 \
  frame-size=20 ! rtpopuspay ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,rate=8000 \
  ! wavenc ! filesink location="$tmp/opus.wav"
python3 - "$tmp" <<'PY'
import struct, sys, wave
tmp = sys.argv[1]
def onset(path):
    w = wave.open(path)
    d = struct.unpack('<%dh' % w.getnframes(), w.readframes(w.getnframes()))
    peak = max(abs(x) for x in d)
    return next(i for i, x in enumerate(d) if abs(x) > 0.1 * peak)
base = onset(tmp + '/onset.wav')
jitter = 60.0
print('%-22s %8s %9s %9s %22s %22s' % ('codec', 'frame', 'offset', 'coder', '1 frame/pkt + jb 60 ms', '4 frames/pkt + jb 60 ms'))
for name, path, frame in (('nb57 2400 bit/s', '/nb57.wav', 22.5), ('Opus 6 kbit/s, 20 ms', '/opus.wav', 20.0)):
    offset = (onset(tmp + path) - base) / 8.0
    coder = frame + offset  # a whole frame is gathered before it is coded
    print('%-22s %5.1f ms %6.1f ms %6.1f ms %19.1f ms %20.1f ms' % (name, frame, offset, coder, coder + jitter,
                                                                    coder + 3 * frame + jitter))
PY
echo "(coder = one frame gathered + the offset measured; packetisation adds (frames per packet - 1) frames,"
echo " the jitter buffer its latency, the network its own delay)"
