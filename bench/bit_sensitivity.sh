#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Which bits of a frame hurt most when they arrive flipped:
#   bench/bit_sensitivity.sh [BUILD_DIR]
# For each of the 54 carried bits, that bit is flipped in every frame of
# each fixture (an --error-pattern of one bit) and the decoded speech is
# measured against the input (bench/quality.py: MCD and LSD, dB); the table
# gives the mean over the fixtures, the increase over the clean decode, and
# each field's mean.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
nb57="$build/tools/nb57"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fixtures=("$root"/tests/data/*.raw)
for f in "${fixtures[@]}"; do
  n=$(basename "$f" .raw)
  "$nb57" encode --quiet --raw "$f" "$tmp/$n.n57"
  "$nb57" decode --quiet --raw "$tmp/$n.n57" "$tmp/$n.clean.raw"
done
/usr/bin/python3 - "$root" "$nb57" "$tmp" "${fixtures[@]}" <<'PY'
import os, subprocess, sys
root, nb57, tmp, fixtures = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
sys.path.insert(0, os.path.join(root, "bench"))
import quality
fields = [("voicing", 0, 3), ("pitch", 4, 11), ("energy", 12, 17)]
widths = [3, 4, 4, 4, 4, 4, 3, 3, 3, 3]
at = 18
for i, w in enumerate(widths):
    fields.append(("lsf%d" % (i + 1), at, at + w - 1))
    at += w
fields.append(("spare", 53, 53))  # carried, but the decoder reads and discards it
def field_of(bit):
    for name, a, b in fields:
        if a <= bit <= b:
            return name, bit - a
clean = {}
for f in fixtures:
    n = os.path.basename(f)[:-4]
    clean[n] = quality.measure(quality.load(f), quality.load(os.path.join(tmp, n + ".clean.raw")))
base_mcd = sum(m["mcd"] for m in clean.values()) / len(clean)
base_lsd = sum(m["lsd"] for m in clean.values()) / len(clean)
print("clean decode: MCD %.2f dB, LSD %.2f dB (mean of %d fixtures)" % (base_mcd, base_lsd, len(clean)))
print("%-4s %-8s %4s %8s %8s %8s %8s" % ("bit", "field", "bit", "MCD", "+MCD", "LSD", "+LSD"))
per_field = {}
for bit in range(54):
    pattern = bytearray(7)
    pattern[bit // 8] = 1 << (bit % 8)
    path = os.path.join(tmp, "pattern")
    with open(path, "wb") as out:
        out.write(pattern)
    mcd = lsd = 0.0
    for f in fixtures:
        n = os.path.basename(f)[:-4]
        dec = os.path.join(tmp, n + ".bit.raw")
        subprocess.run([nb57, "decode", "--quiet", "--raw", "--force", "--error-pattern", path,
                        os.path.join(tmp, n + ".n57"), dec], check=True)
        m = quality.measure(quality.load(f), quality.load(dec))
        mcd += m["mcd"] / len(fixtures)
        lsd += m["lsd"] / len(fixtures)
    name, k = field_of(bit)
    per_field.setdefault(name, []).append((mcd, lsd))
    print("%-4d %-8s %4d %8.2f %+8.2f %8.2f %+8.2f" % (bit, name, k, mcd, mcd - base_mcd, lsd, lsd - base_lsd))
print()
print("%-8s %5s %10s %10s %10s" % ("field", "bits", "mean +MCD", "worst +MCD", "mean +LSD"))
for name, a, b in fields:
    v = per_field[name]
    print("%-8s %5d %+10.2f %+10.2f %+10.2f" % (name, b - a + 1, sum(x for x, _ in v) / len(v) - base_mcd,
                                              max(x for x, _ in v) - base_mcd, sum(y for _, y in v) / len(v) - base_lsd))
PY
