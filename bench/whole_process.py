#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""nb57 against codec2-2400 and LPC-10, whole process, as a user runs them.

    bench/whole_process.py [--nb57 PATH] [--seconds 600] [--rounds 7]

Encodes the same speech (the test fixtures repeated to --seconds) with
`nb57 encode --raw --quiet`, codec2's `c2enc 2400` and sox's `-t lpc10`, and
decodes each codec's own bits with `nb57 decode --raw --quiet`, `c2dec 2400`
and sox. The programs take turns within each round, so that all see the same
machine conditions; each round gives a ratio of user CPU times (peer / nb57),
and the reported ratio is the median over the rounds. User CPU is counted
because the machine may be shared: waiting for a core is not the codec's time.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = [os.path.join(ROOT, "tests", "data", n) for n in ("speech_high.raw", "speech_low.raw")]
RAW = ["-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1"]


def user_seconds(cmd):
    """Runs cmd to completion and returns the user CPU seconds it took."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before


def make_speech(path, seconds):
    chunks = [open(f, "rb").read() for f in FIXTURES]
    target = seconds * 8000 * 2
    out = bytearray()
    while len(out) < target:
        for c in chunks:
            out += c
    with open(path, "wb") as f:
        f.write(out[:target])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nb57", default=os.path.join(ROOT, "build", "bench", "tools", "nb57"))
    ap.add_argument("--seconds", type=int, default=600, help="seconds of speech (default 600)")
    ap.add_argument("--rounds", type=int, default=7, help="rounds of turns (default 7)")
    ap.add_argument("--compare", metavar="NB57", help="another nb57 build (say, of an older commit) to run in the same turns")
    ap.add_argument("--compare-label", metavar="NAME", help="what to call --compare's build (default: its path)")
    args = ap.parse_args()

    for tool in ("c2enc", "c2dec", "sox"):
        if shutil.which(tool) is None:
            sys.exit(f"whole_process: {tool} is missing (scripts/install-deps.sh bench installs it)")
    if not os.access(args.nb57, os.X_OK):
        sys.exit(f"whole_process: {args.nb57} is missing; build with: cmake --preset bench && cmake --build --preset bench")

    with tempfile.TemporaryDirectory(prefix="nb57-whole-") as tmp:
        speech = os.path.join(tmp, "speech.raw")
        make_speech(speech, args.seconds)
        p = lambda name: os.path.join(tmp, name)
        runs = {
            ("encode", "nb57"): [args.nb57, "--quiet", "encode", "--raw", speech, p("a.n57")],
            ("encode", "codec2-2400"): ["c2enc", "2400", speech, p("a.c2")],
            ("encode", "LPC-10"): ["sox", *RAW, speech, "-t", "lpc10", p("a.lpc10")],
            ("decode", "nb57"): [args.nb57, "--quiet", "decode", "--raw", p("a.n57"), p("b.raw")],
            ("decode", "codec2-2400"): ["c2dec", "2400", p("a.c2"), p("c.raw")],
            ("decode", "LPC-10"): ["sox", "-t", "lpc10", p("a.lpc10"), *RAW, p("d.raw")],
        }
        if args.compare:
            runs[("encode", "other")] = [args.compare, "--quiet", "encode", "--raw", speech, p("o.n57")]
            runs[("decode", "other")] = [args.compare, "--quiet", "decode", "--raw", p("a.n57"), p("o.raw")]
        order = list(runs)
        times = {k: [] for k in order}
        for _ in (0,):  # one untimed pass: files in the page cache, bits to decode
            for k in order:
                user_seconds(runs[k])
        for r in range(args.rounds):
            # Rotate who goes first, so that no program always follows another.
            rotated = order[r % len(order):] + order[:r % len(order)]
            for direction in ("encode", "decode"):
                for k in rotated:
                    if k[0] == direction:
                        times[k].append(user_seconds(runs[k]))

    try:
        load = os.getloadavg()[0]
    except OSError:
        load = float("nan")
    print(f"== whole process, {args.seconds} s of speech, user CPU seconds, median of {args.rounds} rounds "
          f"(load average {load:.1f} on {os.cpu_count()} cores)")
    print(f"{'':8} {'nb57':>8} {'codec2-2400':>12} {'LPC-10':>8} {'x codec2':>9} {'x LPC-10':>9}")
    for direction in ("encode", "decode"):
        ours = times[(direction, "nb57")]
        c2 = times[(direction, "codec2-2400")]
        lpc = times[(direction, "LPC-10")]
        r_c2 = statistics.median(b / a for a, b in zip(ours, c2))
        r_lpc = statistics.median(b / a for a, b in zip(ours, lpc))
        print(f"{direction:8} {statistics.median(ours):8.3f} {statistics.median(c2):12.3f} "
              f"{statistics.median(lpc):8.3f} {r_c2:9.2f} {r_lpc:9.2f}")
    print("(x codec2, x LPC-10: the peer's time over nb57's, per round, median; above 1 nb57 is faster)")
    if args.compare:
        for direction in ("encode", "decode"):
            ours = times[(direction, "nb57")]
            other = times[(direction, "other")]
            ratio = statistics.median(b / a for a, b in zip(ours, other))
            print(f"{direction}: {args.compare_label or args.compare} took {statistics.median(other):.3f} s, "
                  f"{ratio:.2f} x this nb57's time")


if __name__ == "__main__":
    main()
