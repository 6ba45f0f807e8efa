# SPDX-License-Identifier: Apache-2.0
"""Frame counts and sample counts: padding, resampling, warping."""

import math

import numpy as np
import pytest

import nb57


@pytest.mark.parametrize("n", [0, 1, 179, 180, 181, 359, 360, 361, 34787])
def test_encode_gives_ceil_n_over_180_frames(n, low):
    pcm = np.resize(low, n).astype(np.int16)
    coded = nb57.encode(pcm)
    assert len(coded) == 7 * math.ceil(n / 180)


def test_last_frame_is_padded_with_silence(low):
    pcm = low[:1000]
    padded = np.concatenate([pcm, np.zeros(80, np.int16)])
    assert nb57.encode(pcm) == nb57.encode(padded)


@pytest.mark.parametrize("rate", [1000, 11025, 16000, 22050, 44100, 48000, 96000])
def test_resampled_input_frames(rate):
    n = 10007
    coded = nb57.encode(np.zeros(n, np.int16), rate)
    assert len(coded) // 7 == math.ceil(n * 8000 / rate / 180)


@pytest.mark.parametrize("rate", [1000, 11025, 16000, 44100, 48000, 384000])
def test_resampled_output_samples(low, rate):
    coded = nb57.encode(low[:9000])
    frames = len(coded) // 7
    out = nb57.decode(coded, sample_rate=rate)
    assert abs(len(out) - frames * 180 * rate / 8000) <= 1


@pytest.mark.parametrize("warp", [0.2, 0.25, 1 / 3, 0.5, 0.75, 1.0, 1.5, 2.0, 3.3, 5.0])
def test_warp_scales_the_output_length(low, warp):
    coded = nb57.encode(low)
    frames = len(coded) // 7
    out = nb57.decode(coded, warp=warp)
    assert len(out) % 180 == 0
    assert abs(len(out) / 180 - warp * frames) <= 0.01 * warp * frames + 1


def test_trailing_bytes_are_not_decoded(low):
    coded = nb57.encode(low[:3600])
    np.testing.assert_array_equal(nb57.decode(coded + b"\x01\x02\x03"), nb57.decode(coded))


def test_comfort_noise_adds_the_repeats(low):
    coded = nb57.encode(low[:3600])
    out = nb57.decode(coded, comfort_noise={5: 3})
    assert len(out) == (20 + 3) * 180
