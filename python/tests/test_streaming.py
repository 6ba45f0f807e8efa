# SPDX-License-Identifier: Apache-2.0
"""Streaming in chunks of any size equals one-shot coding."""

import numpy as np
import pytest

import nb57


def chunks(n, rng, largest):
    """Random cut points over n items, empty pieces included."""
    at = 0
    while at < n:
        step = int(rng.integers(0, largest + 1))
        yield at, min(n, at + step)
        at += step


@pytest.mark.parametrize(
    "dtype, channels, rate",
    [(np.int16, 0, 8000), (np.float32, 2, 8000), (np.float64, 0, 16000), (np.int16, 2, 44100)],
)
def test_encoder_chunks_equal_one_shot(low, rng, dtype, channels, rate):
    audio = low.astype(dtype) if dtype == np.int16 else (low / 32768).astype(dtype)
    if channels:
        audio = np.stack([audio, audio[::-1]], axis=1)
    expected = nb57.encode(audio, rate)
    enc = nb57.Encoder(rate)
    pieces = [enc.encode(audio[a:b]) for a, b in chunks(len(audio), rng, 700)]
    pieces.append(enc.flush())
    assert b"".join(pieces) == expected
    assert enc.frames == len(expected) // nb57.FRAME_BYTES
    assert enc.finished


@pytest.mark.parametrize("warp, rate", [(1.0, 8000), (2.5, 8000), (0.3, 8000), (1.7, 22050)])
def test_decoder_chunks_equal_one_shot(low, rng, warp, rate):
    coded = nb57.encode(low)
    expected = nb57.decode(coded, warp=warp, comfort_noise={12: 3, 50: 1}, sample_rate=rate)
    dec = nb57.Decoder(warp=warp, sample_rate=rate)
    dec.comfort_noise(3, at=12)
    dec.comfort_noise(1, at=50)
    pieces = [dec.decode(coded[a:b]) for a, b in chunks(len(coded), rng, 40)]
    pieces.append(dec.flush())
    np.testing.assert_array_equal(np.concatenate(pieces), expected)
    assert dec.input_frames == len(coded) // nb57.FRAME_BYTES


def test_comfort_noise_now_equals_request_at_that_frame(low):
    """comfort_noise(count) without `at` applies at the next output frame."""
    coded = nb57.encode(low)
    dec = nb57.Decoder()
    first = dec.decode(coded[: 7 * 30])
    at = dec.output_frames
    assert at == 30
    dec.comfort_noise(4)
    out = np.concatenate([first, dec.decode(coded[7 * 30 :]), dec.flush()])
    np.testing.assert_array_equal(out, nb57.decode(coded, comfort_noise={at: 4}))
    # The repeats are the last frame again.
    np.testing.assert_array_equal(out[30 * 180 : 31 * 180], out[29 * 180 : 30 * 180])


def test_warp_set_mid_stream_applies_from_then_on(low):
    coded = nb57.encode(low)
    half = (len(coded) // 7 // 2) * 7
    dec = nb57.Decoder()
    first = dec.decode(coded[:half])
    dec.warp = 2.0
    assert dec.warp == 2.0
    rest = np.concatenate([dec.decode(coded[half:]), dec.flush()])
    np.testing.assert_array_equal(first, nb57.decode(coded[:half]))
    frames_rest = len(coded[half:]) // 7
    assert abs(len(rest) / 180 - 2 * frames_rest) <= 2


def test_partial_frames_are_held_until_complete(low):
    coded = nb57.encode(low[:1800])
    dec = nb57.Decoder()
    assert len(dec.decode(coded[:6])) == 0
    assert len(dec.decode(coded[6:8])) == 180
    assert len(dec.flush()) == 0
