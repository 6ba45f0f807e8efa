# SPDX-License-Identifier: Apache-2.0
"""Shared fixtures: the speech fixtures, WAV writers and the nb57 tool."""

import os
import pathlib
import struct
import subprocess
import wave
import zlib

import numpy as np
import pytest

import nb57

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
FIXTURES = ["speech_low.raw", "speech_high.raw"]


def load_raw(name):
    return np.fromfile(DATA / name, dtype="<i2").astype(np.int16)


@pytest.fixture(scope="session", params=FIXTURES)
def speech(request):
    """(name, int16 samples at 8000 Hz) for each speech fixture."""
    return request.param, load_raw(request.param)


@pytest.fixture(scope="session")
def low():
    return load_raw("speech_low.raw")


def _find_tool():
    env = os.environ.get("NB57_TOOL")
    if env:
        return pathlib.Path(env)
    for preset in ("release", "debug"):
        candidate = ROOT / "build" / preset / "tools" / "nb57"
        if candidate.exists():
            return candidate
    return None


class Tool:
    """Runs the nb57 command-line tool in a temporary folder."""

    def __init__(self, exe, folder):
        self.exe = str(exe)
        self.folder = folder
        self.count = 0

    def path(self, suffix):
        self.count += 1
        return self.folder / f"f{self.count}{suffix}"

    def run(self, *args):
        subprocess.run([self.exe, "-q", *map(str, args)], check=True, capture_output=True)

    def encode_file(self, path):
        out = self.path(".n57")
        self.run("encode", path, out)
        return out.read_bytes()

    def encode_pcm(self, pcm):
        raw = self.path(".raw")
        pcm.astype("<i2").tofile(raw)
        return self.encode_file(raw)

    def decode(self, data, *options):
        src = self.path(".n57")
        src.write_bytes(data)
        out = self.path(".raw")
        self.run("decode", "--raw", *options, src, out)
        return np.fromfile(out, dtype="<i2").astype(np.int16)

    def inspect_csv(self, path, force=False):
        # force: random bytes are refused as not coded speech unless --force.
        args = [self.exe, "-q", "inspect", "--csv"] + (["--force"] if force else []) + [str(path)]
        text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
        lines = text.strip().splitlines()
        header = lines[0].split(",")
        rows = [dict(zip(header, line.split(","))) for line in lines[1:]]
        return rows


@pytest.fixture(scope="session")
def tool(tmp_path_factory):
    exe = _find_tool()
    if exe is None or not exe.exists():
        pytest.skip("the nb57 tool is not built (set NB57_TOOL)")
    return Tool(exe, tmp_path_factory.mktemp("tool"))


def write_wav(path, samples, rate):
    """A WAV file of int16 (PCM), float32 or float64 (IEEE float) samples,
    shape (n,) or (n, channels)."""
    samples = np.asarray(samples)
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    if samples.dtype == np.int16:
        with wave.open(str(path), "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(samples.astype("<i2").tobytes())
        return
    # The wave module writes PCM only: IEEE float by hand (format 3 with a
    # fact chunk, as the format asks).
    data = samples.astype("<f4" if samples.dtype == np.float32 else "<f8").tobytes()
    width = samples.dtype.itemsize
    frames = samples.shape[0]
    fmt = struct.pack("<HHIIHHH", 3, channels, rate, rate * channels * width, channels * width, 8 * width, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<II", 4, frames)
    body += b"data" + struct.pack("<I", len(data)) + data
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


@pytest.fixture
def wav(tmp_path):
    """wav(samples, rate) -> path of a new WAV file."""
    counter = iter(range(1000))

    def make(samples, rate):
        path = tmp_path / f"in{next(counter)}.wav"
        write_wav(path, samples, rate)
        return path

    return make


@pytest.fixture
def rng(request):
    """A seeded generator; the seed is printed so that a failure can be rerun."""
    # From the test's own name, not its node id, which holds the path pytest
    # was started from: the same seed wherever the checkout lies.
    name = f"{request.node.module.__name__}::{request.node.name}"
    seed = int(os.environ.get("NB57_TEST_SEED", "0")) or zlib.crc32(name.encode())
    print(f"seed {seed} (NB57_TEST_SEED={seed} to rerun)")
    return np.random.default_rng(seed)


def frame_count(data):
    return len(data) // nb57.FRAME_BYTES
