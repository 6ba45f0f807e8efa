# SPDX-License-Identifier: Apache-2.0
"""Threads give the outputs of one thread, and the codec runs without the
interpreter lock (the speed-up itself is measured in bench/, not here)."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import nb57


def work(pcm, warp):
    coded = nb57.encode(pcm)
    return coded, nb57.decode(coded, warp=warp, sample_rate=16000)


def test_threads_give_identical_outputs(low):
    jobs = [(np.roll(low, 1000 * i), 0.5 + 0.5 * (i % 4)) for i in range(8)]
    serial = [work(*job) for job in jobs]
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda job: work(*job), jobs))
    for (c1, d1), (c2, d2) in zip(serial, parallel):
        assert c1 == c2
        np.testing.assert_array_equal(d1, d2)


def test_python_runs_while_the_codec_works(low):
    """While one thread encodes, another executes Python code. The switch
    interval is made long, so that the interpreter takes the lock from a
    thread only when that thread lets it go: had the encoder kept the lock
    through the call, the worker would go on to set `finished` before the
    loop below could run even once."""
    long_input = np.tile(low, 4)
    started = threading.Event()
    finished = threading.Event()

    def worker():
        started.set()
        nb57.encode(long_input)
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    try:
        t = threading.Thread(target=worker)
        t.start()
        started.wait()
        spins = 0
        while not finished.is_set():
            spins += 1
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert spins > 1000


def test_one_encoder_shared_by_threads(low):
    """Calls on one object from several threads take turns: every sample is
    coded once, whatever the order."""
    enc = nb57.Encoder()
    pieces = [low[i : i + 900] for i in range(0, len(low), 900)]
    with ThreadPoolExecutor(4) as pool:
        coded = b"".join(pool.map(enc.encode, pieces * 4))
    coded += enc.flush()
    assert len(coded) == 7 * -(-4 * len(low) // 180)
    assert enc.frames == len(coded) // 7
