#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# nb57 over RTP between two hosts on this machine:
#   tests/gst/rtp_network_test.sh [BUILD_DIR]
#
# Two network namespaces stand for a sender and a receiver. Each has a tap
# device owned by a vde_switch running inside it; vde's wirefilter joins
# the two switches and applies delay and jitter (this kernel has no netem).
# nftables in the receiver drops every 10th RTP packet (numgen inc mod 10),
# so the packets lost are the same on every run.
#
# The sender paces itself in real time (udpsink sync=true); the receiver
# ends after the number of packets that must arrive (identity eos-after),
# never after a time. Verdicts:
#   clean link:   the received samples equal `nb57 decode` bit for bit,
#                 with a bare jitter buffer and with rtpbin at both ends;
#   every 10th packet dropped: the output has the sent length, the samples
#                 before the first loss are the tool's, and the rest differs
#                 only where frames were concealed and after;
#   jitter:       packets arrive reordered, the jitter buffer puts them back
#                 in order, and the output has the sent length.
#
# Needs root (network namespaces and tap devices). Where they cannot be
# made the script says so and exits 77, which callers must not count as a
# pass (ctest reports it as skipped; CI runs it with NB57_REQUIRE_NETNS=1,
# which turns that into a failure).
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
nb57="$build/tools/nb57"

cannot() {
  echo "rtp network test: $*" >&2
  if [ "${NB57_REQUIRE_NETNS:-0}" = 1 ]; then
    echo "rtp network test: FAILED (NB57_REQUIRE_NETNS=1: the test must run here)" >&2
    exit 1
  fi
  echo "rtp network test: NOT RUN (needs root to make network namespaces and tap devices)" >&2
  exit 77
}

[ "$(id -u)" -eq 0 ] || cannot "not root"
for tool in ip nft vde_switch wirefilter gst-launch-1.0 sox; do
  command -v "$tool" >/dev/null || cannot "$tool is not installed (scripts/install-deps.sh gst network)"
done

id=$$
ns_s="nb57s$id"
ns_r="nb57r$id"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for f in "$tmp"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  ip netns del "$ns_s" 2>/dev/null || true
  ip netns del "$ns_r" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add "$ns_s" 2>/dev/null || cannot "cannot make a network namespace (ip netns add)"
ip netns add "$ns_r" || cannot "cannot make a network namespace (ip netns add)"

# host NS ADDRESS: a vde_switch inside the namespace owns its tap device.
host() {
  local ns=$1 addr=$2
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" vde_switch --daemon --hub --sock "$tmp/$ns.ctl" --pidfile "$tmp/$ns.pid" --tap "tap0" \
    || cannot "vde_switch cannot make a tap device in $ns"
  # However long the switch takes to make it (no time limit on a loaded machine).
  until ip netns exec "$ns" ip link show tap0 >/dev/null 2>&1; do
    [ ! -f "$tmp/$ns.pid" ] || kill -0 "$(cat "$tmp/$ns.pid")" 2>/dev/null || cannot "vde_switch in $ns ended"
    sleep 0.05
  done
  ip netns exec "$ns" ip addr add "$addr/24" dev tap0
  ip netns exec "$ns" ip link set tap0 up
}
host "$ns_s" 10.57.0.1
host "$ns_r" 10.57.0.2

# link [WIREFILTER OPTIONS...]: (re)joins the two switches through wirefilter.
link() {
  if [ -f "$tmp/wire.pid" ]; then kill "$(cat "$tmp/wire.pid")" 2>/dev/null || true; rm -f "$tmp/wire.pid"; fi
  wirefilter --daemon --pidfile "$tmp/wire.pid" -v "$tmp/$ns_s.ctl:$tmp/$ns_r.ctl" "$@"
  # Until a ping gets through, however long that takes, while the wire runs.
  until ip netns exec "$ns_s" ping -c 1 -W 1 10.57.0.2 >/dev/null 2>&1; do
    [ ! -f "$tmp/wire.pid" ] || kill -0 "$(cat "$tmp/wire.pid")" 2>/dev/null || {
      echo "rtp network test: FAILED: wirefilter ended before the two hosts could reach each other" >&2
      exit 1
    }
  done
}

export GST_PLUGIN_PATH_1_0="$build/gst"
export GST_REGISTRY_1_0="$tmp/registry.bin"
gst-inspect-1.0 rtpnb57pay >/dev/null
gst-inspect-1.0 rtpnb57depay >/dev/null

port=5004
fpp=2
sox -t raw -r 8000 -e signed -b 16 -c 1 "$root/tests/data/speech_low.raw" "$tmp/in.wav"
"$nb57" encode --quiet "$tmp/in.wav" "$tmp/tool.n57"
"$nb57" decode --quiet "$tmp/tool.n57" "$tmp/tool.wav"
sox "$tmp/tool.wav" -t raw "$tmp/tool.raw"
frames=$(( $(stat -c %s "$tmp/tool.n57") / 7 ))
packets=$(( (frames + fpp - 1) / fpp ))
caps="application/x-rtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)NB57,payload=(int)96"

# run NAME ARRIVING [rtpbin]: sends the file once and receives ARRIVING packets.
run() {
  local name=$1 arriving=$2 session=${3:-}
  rm -f "$tmp/$name.wav"
  ip netns exec "$ns_r" "$build/tests/gst/rtp_receiver" 10.57.0.2 $port "$arriving" "$tmp/$name.wav" $session \
    > "$tmp/$name.log" &
  local receiver=$!
  pids+=("$receiver")
  # The sender starts once the receiver's socket is bound.
  # (However long that takes; a receiver that ended first fails below.)
  until ip netns exec "$ns_r" ss -Hunl "sport = :$port" 2>/dev/null | grep -q .; do
    kill -0 "$receiver" 2>/dev/null || break
    sleep 0.05
  done
  if [ -n "$session" ]; then
    ip netns exec "$ns_s" gst-launch-1.0 -q rtpbin name=rb filesrc location="$tmp/in.wav" ! wavparse ! nb57enc \
      ! rtpnb57pay frames-per-packet=$fpp pt=96 ! rb.send_rtp_sink_0 rb.send_rtp_src_0 \
      ! udpsink host=10.57.0.2 port=$port sync=true
  else
    ip netns exec "$ns_s" gst-launch-1.0 -q filesrc location="$tmp/in.wav" ! wavparse ! nb57enc \
      ! rtpnb57pay frames-per-packet=$fpp pt=96 ! udpsink host=10.57.0.2 port=$port sync=true
  fi
  wait "$receiver" || { cat "$tmp/$name.log"; echo "rtp network test: FAILED: receiver ($name)" >&2; exit 1; }
  cat "$tmp/$name.log"
  sox "$tmp/$name.wav" -t raw "$tmp/$name.raw"
}

samples_of() { echo $(( $(stat -c %s "$1") / 2 )); }

# 1. A clean link: bit for bit.
link
run clean "$packets"
cmp "$tmp/clean.raw" "$tmp/tool.raw" || { echo "rtp network test: FAILED: clean link differs from nb57 decode" >&2; exit 1; }
echo "rtp network test: clean link: $packets packets of $fpp frames, $(samples_of "$tmp/clean.raw") samples equal nb57 decode"
run session "$packets" rtpbin
cmp "$tmp/session.raw" "$tmp/tool.raw" || { echo "rtp network test: FAILED: through rtpbin differs from nb57 decode" >&2; exit 1; }
echo "rtp network test: clean link through rtpbin at both ends: samples equal nb57 decode"

# 2. Every 10th packet dropped at the receiver (packets 5, 15, 25, ...).
ip netns exec "$ns_r" nft -f - <<NFT
table inet nb57test {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport $port numgen inc mod 10 == 5 drop
  }
}
NFT
lost=0
for ((k = 0; k < packets; ++k)); do [ $((k % 10)) -eq 5 ] && lost=$((lost + 1)); done
run loss $((packets - lost))
dropped=$(ip netns exec "$ns_r" nft list ruleset | grep -c 'numgen' || true)
[ "$dropped" -ge 1 ] || { echo "rtp network test: FAILED: the loss rule is not in place" >&2; exit 1; }
ip netns exec "$ns_r" nft delete table inet nb57test
[ "$(samples_of "$tmp/loss.raw")" -eq "$(samples_of "$tmp/tool.raw")" ] \
  || { echo "rtp network test: FAILED: with loss $(samples_of "$tmp/loss.raw") samples, sent $(samples_of "$tmp/tool.raw")" >&2; exit 1; }
first_lost_byte=$(( 5 * fpp * 180 * 2 ))
cmp -n "$first_lost_byte" "$tmp/loss.raw" "$tmp/tool.raw" \
  || { echo "rtp network test: FAILED: samples before the first loss differ" >&2; exit 1; }
if cmp -s "$tmp/loss.raw" "$tmp/tool.raw"; then
  echo "rtp network test: FAILED: $lost lost packets left no trace" >&2; exit 1
fi
echo "rtp network test: every 10th packet dropped: $lost of $packets lost and concealed, length $(samples_of "$tmp/loss.raw") samples holds"

# 3. Delay and jitter: 60 ms +- 50 ms a packet, without wirefilter's FIFO
#    (-N), which reorders packets 45 ms apart.
link -N -d 60+50
run jitter "$packets"
[ "$(samples_of "$tmp/jitter.raw")" -eq "$(samples_of "$tmp/tool.raw")" ] \
  || { echo "rtp network test: FAILED: with jitter $(samples_of "$tmp/jitter.raw") samples, sent $(samples_of "$tmp/tool.raw")" >&2; exit 1; }
echo "rtp network test: jitter 60+-50 ms: length $(samples_of "$tmp/jitter.raw") samples holds"
echo "rtp network test: passed"
