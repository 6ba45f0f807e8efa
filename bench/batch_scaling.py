#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How `nb57 encode -j N -o DIR` scales over a batch of files.

    bench/batch_scaling.py [--nb57 PATH] [--files 200] [--repeats 3] [--jobs 1,2,4,...]

Writes --files raw speech files (the test fixtures, about 8 s each), encodes
them all with -j 1, 2, 4, ... up to the number of cores, and prints each
run's throughput against the one-thread run: speedup = T(1) / T(N) of wall
time (median of --repeats runs, taken in turns), and efficiency = speedup / N
(the aim is at least 0.8), with the CPU seconds all threads used. The load
average is printed too: on a shared machine the cores other programs use are
not ours to scale onto.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = [os.path.join(ROOT, "tests", "data", n) for n in ("speech_high.raw", "speech_low.raw")]


def timed(cmd):
    """Runs cmd; returns its wall seconds and the CPU seconds (user + system) of all its threads."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    cores = os.cpu_count() or 1
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nb57", default=os.path.join(ROOT, "build", "bench", "tools", "nb57"))
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--jobs", default="", help="comma-separated thread counts (default 1, 2, 4, ... and the core count)")
    args = ap.parse_args()
    if not os.access(args.nb57, os.X_OK):
        sys.exit(f"batch_scaling: {args.nb57} is missing; build with: cmake --preset bench && cmake --build --preset bench")
    if args.jobs:
        jobs = [int(j) for j in args.jobs.split(",")]
    else:
        jobs, n = [], 1
        while n < cores:
            jobs.append(n)
            n *= 2
        jobs.append(cores)
    if jobs[0] != 1:
        jobs.insert(0, 1)

    speech = b"".join(open(f, "rb").read() for f in FIXTURES)
    with tempfile.TemporaryDirectory(prefix="nb57-batch-") as tmp:
        inputs = []
        for i in range(args.files):
            path = os.path.join(tmp, f"in{i:03d}.raw")
            with open(path, "wb") as f:
                # Each file starts elsewhere in the speech, so no two are alike.
                cut = (i * 7919 * 2) % len(speech)
                f.write(speech[cut:] + speech[:cut])
            inputs.append(path)
        out = os.path.join(tmp, "out")
        os.mkdir(out)
        cmd = lambda n: [args.nb57, "--quiet", "encode", "--raw", "-j", str(n), "-o", out, *inputs]
        timed(cmd(1))  # untimed: inputs in the page cache
        times = {n: [] for n in jobs}
        cpu = {n: [] for n in jobs}
        for _ in range(args.repeats):
            for n in jobs:
                wall, used = timed(cmd(n))
                times[n].append(wall)
                cpu[n].append(used)

    seconds_of_speech = args.files * len(speech) / 16000.0
    t1 = statistics.median(times[1])
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = float("nan")
    print(f"== nb57 encode -j N over {args.files} files ({seconds_of_speech:.0f} s of speech), wall time, "
          f"median of {args.repeats} (load average {load:.1f} on {cores} cores)")
    print(f"{'N':>4} {'seconds':>8} {'x real time':>12} {'speedup':>8} {'efficiency':>10} {'CPU s':>7}")
    for n in jobs:
        t = statistics.median(times[n])
        speedup = t1 / t
        flag = "" if speedup >= 0.8 * n else "  (below 0.8 x N)"
        print(f"{n:>4} {t:8.3f} {seconds_of_speech / t:12.0f} {speedup:8.2f} {speedup / n:10.2f} "
              f"{statistics.median(cpu[n]):7.3f}{flag}")
    print("(CPU s: user + system seconds of all threads; flat across N means the threads add no work of their own,")
    print(" and a speedup below N then comes from cores the machine's other programs hold)")


if __name__ == "__main__":
    main()
