# SPDX-License-Identifier: Apache-2.0
"""Benchmarks of the Python module (not tests):

1. Python's cost per call over the C library: nb57.encode / nb57.decode of
   the long fixture (tests/data/speech_low.raw, 4.3 s) against the codec API
   driven from C on the same input (nb57_codec_pass, built beside the module),
   and the per-call cost of small streaming calls (one frame each).
2. Threads: the same jobs on 1 and on 4 threads, the speed-up of the wall
   time (the codec runs without the interpreter lock), next to the same jobs
   on C++ threads.

Run from a release build:
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench.py build/release
Best of several runs each; the numbers are this machine's only.
"""

import json
import os
import pathlib
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import nb57

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = ROOT / "tests" / "data" / "speech_low.raw"


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "release")
    repeats = int(os.environ.get("BENCH_REPEATS", "30"))
    pcm = np.fromfile(FIXTURE, dtype="<i2").astype(np.int16)
    coded = nb57.encode(pcm)
    frames = len(coded) // nb57.FRAME_BYTES

    # The C passes and the Python calls take turns, so that both see the same
    # machine; each side keeps its best time.
    rounds = 6
    per_round = max(1, repeats // rounds)
    c = None
    py_encode = py_decode = float("inf")
    for _ in range(rounds):
        run = json.loads(
            subprocess.run(
                [str(build / "python" / "nb57_codec_pass"), str(FIXTURE), str(per_round)],
                check=True, capture_output=True, text=True,
            ).stdout
        )
        if c is None:
            c = run
        c["encode_s"] = min(c["encode_s"], run["encode_s"])
        c["decode_s"] = min(c["decode_s"], run["decode_s"])
        py_encode = min(py_encode, best(lambda: nb57.encode(pcm), per_round))
        py_decode = min(py_decode, best(lambda: nb57.decode(coded), per_round))
    assert c["frames"] == frames
    threads = json.loads(
        subprocess.run(
            [str(build / "python" / "nb57_codec_pass"), str(FIXTURE), "30", "4"],
            check=True, capture_output=True, text=True,
        ).stdout
    )
    c["jobs_1_s"], c["jobs_n_s"] = threads["jobs_1_s"], threads["jobs_n_s"]

    print(f"long fixture: {FIXTURE.name}, {len(pcm) / 8000:.2f} s, {frames} frames; best of {repeats}")
    print(f"{'':24}{'C library':>12}{'Python':>12}{'overhead/call':>16}{'per frame':>12}")
    for name, cs, ps in (("encode (one call)", c["encode_s"], py_encode), ("decode (one call)", c["decode_s"], py_decode)):
        print(f"{name:24}{cs * 1e3:10.3f}ms{ps * 1e3:10.3f}ms{(ps - cs) * 1e6:13.1f} us{(ps - cs) / frames * 1e9:9.0f} ns"
              f"   ({100 * (ps - cs) / cs:+.1f} %)")

    # Small calls: one frame per call through the streaming classes.
    chunks = [pcm[i : i + 180] for i in range(0, len(pcm), 180)]
    byte_chunks = [coded[i : i + 7] for i in range(0, len(coded), 7)]

    def stream_encode():
        enc = nb57.Encoder()
        for ch in chunks:
            enc.encode(ch)
        enc.flush()

    def stream_decode():
        dec = nb57.Decoder()
        for ch in byte_chunks:
            dec.decode(ch)
        dec.flush()

    se = best(stream_encode, repeats)
    sd = best(stream_decode, repeats)
    print(f"{'Encoder.encode, 1 frame':24}{c['encode_s'] / frames * 1e6:10.2f}us{se / frames * 1e6:10.2f}us"
          f"{(se - c['encode_s']) / frames * 1e6:13.2f} us")
    print(f"{'Decoder.decode, 1 frame':24}{c['decode_s'] / frames * 1e6:10.2f}us{sd / frames * 1e6:10.2f}us"
          f"{(sd - c['decode_s']) / frames * 1e6:13.2f} us")

    # The fixed cost of a call: no audio at all.
    empty = np.zeros(0, np.int16)
    enc, dec = nb57.Encoder(), nb57.Decoder()
    fixed = [
        ("nb57.encode(empty)", lambda: nb57.encode(empty), c["encoder_instance_s"]),
        ("nb57.decode(b'')", lambda: nb57.decode(b""), c["decoder_instance_s"]),
        ("Encoder.encode(empty)", lambda: enc.encode(empty), 0.0),
        ("Decoder.decode(b'')", lambda: dec.decode(b""), 0.0),
    ]
    print("a call with nothing to code (C: creating and destroying the instance a one-shot call makes):")
    for name, fn, c_time in fixed:
        t = min(best(lambda: [fn() for _ in range(200)], max(3, repeats // 3)) / 200 for _ in range(1))
        print(f"{name:24}{c_time * 1e6:10.2f}us{t * 1e6:10.2f}us{(t - c_time) * 1e6:13.2f} us")

    # Threads: 16 jobs, each encode + decode of the fixture ten times over.
    jobs = [np.tile(np.roll(pcm, 997 * i), 10) for i in range(16)]

    def job(x):
        return nb57.decode(nb57.encode(x))

    def run(threads):
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(job, jobs))

    thread_repeats = max(3, repeats // 10)
    t1 = best(lambda: run(1), thread_repeats)
    t4 = best(lambda: run(4), thread_repeats)
    print(f"threads: 16 jobs (encode + decode of {10 * len(pcm) / 8000:.1f} s each), {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"  Python:    1 thread {t1:.3f} s, 4 threads {t4:.3f} s, speed-up {t1 / t4:.2f}x")
    print(f"  C threads: 1 thread {c['jobs_1_s']:.3f} s, 4 threads {c['jobs_n_s']:.3f} s, "
          f"speed-up {c['jobs_1_s'] / c['jobs_n_s']:.2f}x (the same jobs on std::thread, for comparison)")


if __name__ == "__main__":
    main()
