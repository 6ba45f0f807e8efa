# SPDX-License-Identifier: Apache-2.0
"""The module gives the tool's bytes and samples on the fixtures."""

import shutil
import subprocess

import numpy as np
import pytest

import nb57
from conftest import ROOT


def test_encode_equals_tool(speech, tool):
    _, pcm = speech
    assert nb57.encode(pcm) == tool.encode_pcm(pcm)


@pytest.mark.parametrize(
    "warp, comfort, rate",
    [
        (1.0, None, 8000),
        (2.0, None, 8000),
        (0.5, None, 8000),
        (0.2, None, 8000),
        (5.0, None, 8000),
        (1 / 3, None, 8000),
        (1.0, {40: 3}, 8000),
        (1.5, [(0, 2), (25, 1), (25, 4), (90, 0)], 8000),
        (0.5, {10: 2}, 8000),
        (1.0, None, 44100),
        (2.0, {30: 2}, 16000),
    ],
)
def test_decode_equals_tool(speech, tool, warp, comfort, rate):
    _, pcm = speech
    coded = nb57.encode(pcm)
    options = ["--warp", repr(warp), "--rate", rate]
    if comfort:
        pairs = comfort.items() if isinstance(comfort, dict) else comfort
        for at, count in pairs:
            options += ["--comfort-noise", f"{at}:{count}"]
    expected = tool.decode(coded, *options)
    out = nb57.decode(coded, warp=warp, comfort_noise=comfort, sample_rate=rate)
    assert out.dtype == np.int16
    np.testing.assert_array_equal(out, expected)


def test_float32_output_is_int16_scaled(low):
    coded = nb57.encode(low)
    as_int = nb57.decode(coded, warp=1.5)
    as_float = nb57.decode(coded, warp=1.5, dtype=np.float32)
    assert as_float.dtype == np.float32
    np.testing.assert_array_equal(as_float, as_int.astype(np.float32) / 32768)


def shaped(pcm, dtype, channels):
    """The fixture as `dtype` with `channels` columns that average back to it."""
    x = pcm.astype(np.float64) / 32768 if dtype != np.int16 else pcm
    x = x.astype(dtype)
    if channels == 0:
        return x
    # Columns differ, so the mix-down is exercised, not a copy.
    cols = [x] * channels
    if channels == 2:
        cols = [x, (x // 2 if dtype == np.int16 else x * 0.5).astype(dtype)]
    return np.stack(cols, axis=1)


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
@pytest.mark.parametrize("channels", [0, 1, 2, 3])
@pytest.mark.parametrize("rate", [8000, 16000])
def test_wav_input_equals_tool(low, tool, wav, dtype, channels, rate):
    """Every dtype, 1-D and 2-D, at the codec's rate and resampled: the tool
    reads the same samples from a WAV file (channels=0 is a 1-D array)."""
    audio = shaped(low[:8000], dtype, channels)
    assert nb57.encode(audio, rate) == tool.encode_file(wav(audio, rate))


@pytest.mark.parametrize("rate", [11025, 44100, 48000])
def test_resampled_input_equals_tool(low, tool, wav, rate):
    assert nb57.encode(low, rate) == tool.encode_file(wav(low, rate))


def test_floats_clip_as_the_tool_does(tool, wav, rng):
    loud = rng.uniform(-3.0, 3.0, 4000).astype(np.float32)
    assert nb57.encode(loud) == tool.encode_file(wav(loud, 8000))
    clipped = np.clip(np.rint(loud.astype(np.float64) * 32768), -32768, 32767).astype(np.int16)
    assert nb57.encode(loud) == nb57.encode(clipped)


def test_demo_sample_equals_tool(tool, tmp_path):
    """samples/demo.flac (16 kHz): its samples through sox, the file itself
    through the tool's libsndfile."""
    sox = shutil.which("sox")
    if sox is None:
        pytest.skip("sox is not installed")
    flac = ROOT / "samples" / "demo.flac"
    raw = subprocess.run(
        [sox, str(flac), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-"], check=True, capture_output=True
    ).stdout
    rate = int(subprocess.run([sox, "--i", "-r", str(flac)], check=True, capture_output=True, text=True).stdout)
    audio = np.frombuffer(raw, dtype="<i2")
    coded = nb57.encode(audio, rate)
    assert coded == tool.encode_file(flac)
    np.testing.assert_array_equal(nb57.decode(coded, sample_rate=rate), tool.decode(coded, "--rate", rate))
