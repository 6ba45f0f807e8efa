# SPDX-License-Identifier: Apache-2.0
"""Bad input raises the documented exception; no input crashes."""

import math

import numpy as np
import pytest

import nb57

PCM = np.zeros(400, np.int16)
CODED = nb57.encode(PCM)


@pytest.mark.parametrize(
    "audio",
    [
        np.zeros(10, np.uint8),
        np.zeros(10, np.int64),
        np.zeros(10, np.float16),
        np.zeros(10, np.complex64),
        np.zeros(10, bool),
        np.zeros((2, 3, 4), np.int16),
        np.zeros((), np.int16),
        np.zeros((10, 0), np.float32),
        np.array([0.1, np.nan], np.float32),
        np.array([np.inf, 0.0]),
        "not audio",
        [1, 2, 70000],
        np.zeros((2, 400), np.int16),
        np.zeros((1000, 65), np.float32),
    ],
    ids=repr,
)
def test_encode_refuses_bad_audio(audio):
    with pytest.raises(ValueError):
        nb57.encode(audio)
    with pytest.raises(ValueError):
        nb57.Encoder().encode(audio)


@pytest.mark.parametrize("rate", [0, -8000, 999, 384001])
def test_bad_sample_rates(rate):
    for make in (lambda: nb57.encode(PCM, rate), lambda: nb57.decode(CODED, sample_rate=rate),
                 lambda: nb57.Encoder(rate), lambda: nb57.Decoder(sample_rate=rate)):
        with pytest.raises(ValueError):
            make()


@pytest.mark.parametrize("warp", [0.19, 5.01, 0.0, -1.0, math.nan, math.inf, 7.0])
def test_bad_warp(warp):
    with pytest.raises(ValueError):
        nb57.decode(CODED, warp=warp)
    with pytest.raises(ValueError):
        nb57.Decoder(warp=warp)
    dec = nb57.Decoder(warp=1.5)
    with pytest.raises(ValueError):
        dec.warp = warp
    assert dec.warp == 1.5


def test_warp_bounds_are_taken():
    coded = nb57.encode(np.zeros(4000, np.int16))
    for warp in (0.2, 5.0):
        assert len(nb57.decode(coded, warp=warp)) > 0
        assert nb57.Decoder(warp=warp).warp == pytest.approx(warp)


@pytest.mark.parametrize("dtype", [np.int32, np.float64, "uint8", "no such type", None.__class__])
def test_bad_output_dtype(dtype):
    with pytest.raises(ValueError):
        nb57.decode(CODED, dtype=dtype)
    with pytest.raises(ValueError):
        nb57.Decoder(dtype=dtype)


@pytest.mark.parametrize(
    "data, error",
    [
        ("text", TypeError),
        (12, TypeError),
        (None, TypeError),
        (np.zeros(7, np.int16), ValueError),
        (np.zeros((7, 7), np.uint8)[:, 0], TypeError),  # not contiguous
    ],
    ids=repr,
)
def test_decode_refuses_bad_data(data, error):
    with pytest.raises(error):
        nb57.decode(data)
    with pytest.raises(error):
        nb57.Decoder().decode(data)


@pytest.mark.parametrize(
    "requests, error",
    [
        ({-1: 2}, ValueError),
        ({3: -1}, ValueError),
        ({3: 2**31}, ValueError),
        ([(1, 2, 3)], ValueError),
        ([5], TypeError),
        ("3:2", TypeError),
        (7, TypeError),
        ({1.5: 2}, TypeError),
        ({2: "3"}, TypeError),
        ({2**70: 1}, None),  # far beyond the end: not applied
    ],
    ids=repr,
)
def test_bad_comfort_noise(requests, error):
    if error is None:
        with pytest.warns(RuntimeWarning):
            nb57.decode(CODED, comfort_noise=requests)
        return
    with pytest.raises(error):
        nb57.decode(CODED, comfort_noise=requests)
    if not isinstance(requests, dict) or len(requests) != 1:
        return
    ((at, count),) = requests.items()
    with pytest.raises(error):
        nb57.Decoder().comfort_noise(count, at=at)


def test_comfort_noise_past_the_end_warns():
    with pytest.warns(RuntimeWarning, match="not applied"):
        out = nb57.decode(CODED, comfort_noise={1000: 2})
    np.testing.assert_array_equal(out, nb57.decode(CODED))


def test_use_after_flush():
    enc = nb57.Encoder()
    enc.flush()
    with pytest.raises(ValueError):
        enc.encode(PCM)
    with pytest.raises(ValueError):
        enc.flush()
    dec = nb57.Decoder()
    dec.flush()
    with pytest.raises(ValueError):
        dec.decode(CODED)


@pytest.mark.parametrize("warp", [0.2, 1.0, 5.0])
def test_any_bytes_decode(rng, warp):
    """Every bit pattern is a frame: random bytes decode to a full-length output."""
    data = rng.integers(0, 256, 7 * 300 + 3, dtype=np.uint8)
    out = nb57.decode(data, warp=warp, comfort_noise={7: 2, 50: 1})
    assert out.dtype == np.int16
    assert abs(len(out) / 180 - (300 + 2) * warp) <= 0.01 * 300 * warp + 3


def test_empty_input():
    assert nb57.encode(np.zeros(0, np.int16)) == b""
    assert nb57.encode(np.zeros((0, 2), np.float32), 44100) == b""
    assert len(nb57.decode(b"")) == 0
    assert len(nb57.decode(b"", sample_rate=48000)) == 0


def test_non_native_and_strided_arrays_are_taken():
    pcm = (np.arange(2000) % 300 - 150).astype(np.int16)
    big_endian = pcm.astype(">i2")
    strided = np.repeat(pcm, 2)[::2]
    assert nb57.encode(big_endian) == nb57.encode(pcm)
    assert nb57.encode(strided) == nb57.encode(pcm)
    assert nb57.encode(np.asfortranarray(np.stack([pcm, pcm], 1))) == nb57.encode(pcm)


@pytest.mark.parametrize("shape", [(2, 400), (1, 2), (100, 65)])
def test_a_shape_that_cannot_be_frames_by_channels_is_named(shape):
    """Channels first (as torchaudio gives them), or more than 64 channels: refused, with the shape."""
    with pytest.raises(ValueError, match=r"shape \(%d, %d\)" % shape):
        nb57.encode(np.zeros(shape, np.int16))


def test_int32_and_integer_lists_are_samples():
    """int32 at full scale 2**31 and lists of 16-bit values, as soundfile takes them."""
    pcm = (np.arange(4000) * 37 % 20001 - 10000).astype(np.int16)
    expected = nb57.encode(pcm)
    assert nb57.encode(pcm.astype(np.int32) << 16) == expected
    assert nb57.encode([int(v) for v in pcm]) == expected
    stereo = np.stack([pcm, pcm], axis=1)
    assert nb57.encode(stereo.astype(np.int32) << 16) == nb57.encode(stereo)
    # Between the 16-bit steps: the same rounding as float input.
    fine = np.array([1 << 15, -(3 << 14), 123456789], np.int32)
    assert nb57.encode(fine) == nb57.encode(fine / 2.0**31)
