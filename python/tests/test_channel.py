# SPDX-License-Identifier: Apache-2.0
"""nb57.channel draws what the tool draws, and its repeat concealment gives
the tool's samples for --conceal repeat."""

import numpy as np
import pytest

import nb57
import nb57.channel as channel


@pytest.mark.parametrize(
    "kwargs, options",
    [
        ({"frame_loss": (0.1, 7)}, ["--frame-loss", "0.1:7"]),
        ({"burst_loss": (0.2, 3.0, 5)}, ["--burst-loss", "0.2:3:5"]),
        ({"frame_loss": (0.05, 2), "burst_loss": (0.1, 4.0, 9)}, ["--frame-loss", "0.05:2", "--burst-loss", "0.1:4:9"]),
        (
            {"frame_loss": (0.1, 3), "bit_errors": (0.05, 4), "error_bits": (12, 17)},
            ["--frame-loss", "0.1:3", "--bit-errors", "0.05:4", "--error-bits", "12-17"],
        ),
    ],
)
def test_repeat_concealment_equals_the_tool(speech, tool, kwargs, options):
    _, pcm = speech
    coded = nb57.encode(pcm)
    for warp in (1.0, 0.5, 2.0):
        want = tool.decode(coded, "--force", "--warp", repr(warp), "--conceal", "repeat", *options)
        got = channel.decode(coded, conceal="repeat", warp=warp, **kwargs)
        assert got.dtype == np.int16
        np.testing.assert_array_equal(got, want, err_msg=f"warp {warp} {options}")
    # A loss keeps its time, and the lost frames are the tool's.
    assert len(channel.decode(coded, conceal="repeat", **kwargs)) == len(coded) // 7 * 180
    assert any(channel.simulate(coded, **kwargs).lost)


def test_bit_ranges_patterns_and_bursts(low):
    coded = nb57.encode(low)
    frames = len(coded) // 7
    # A range flips only its bits, and exactly the full run's flips inside it.
    full = channel.simulate(coded, bit_errors=(0.5, 3))
    energy = channel.simulate(coded, bit_errors=(0.5, 3), error_bits=(12, 17))
    a = np.frombuffer(coded, np.uint8) ^ np.frombuffer(full.delivered, np.uint8)
    b = np.frombuffer(coded, np.uint8) ^ np.frombuffer(energy.delivered, np.uint8)
    bits_a = np.unpackbits(a, bitorder="little").reshape(frames, 56)
    bits_b = np.unpackbits(b, bitorder="little").reshape(frames, 56)
    np.testing.assert_array_equal(bits_b[:, 12:18], bits_a[:, 12:18])
    assert not bits_b[:, :12].any() and not bits_b[:, 18:].any()
    assert energy.bits_flipped == int(bits_b.sum()) > 0
    # A pattern of one bit in its second frame flips that bit in every other frame.
    pattern = bytes(7) + bytes([0, 0, 0, 0, 0x20, 0, 0])
    flipped = channel.simulate(coded, error_pattern=pattern)
    d = np.frombuffer(coded, np.uint8) ^ np.frombuffer(flipped.delivered, np.uint8)
    want = np.zeros((frames, 7), np.uint8)
    want[1::2, 4] = 0x20
    np.testing.assert_array_equal(d.reshape(frames, 7), want)
    # Bursts: the long-run share and the mean run of lost frames.
    many = bytes(7) * 100000
    lost = np.array(channel.simulate(many, burst_loss=(0.1, 4.0, 2)).lost)
    assert abs(lost.mean() - 0.1) < 0.01
    starts = np.count_nonzero(lost[1:] & ~lost[:-1]) + int(lost[0])
    assert abs(lost.sum() / starts - 4.0) < 0.4


@pytest.mark.parametrize(
    "kwargs",
    [
        {"frame_loss": (1.5, 1)},
        {"burst_loss": (1.0, 3.0, 1)},
        {"burst_loss": (0.1, 0.5, 1)},
        {"error_bits": (0, 3)},
        {"bit_errors": (0.1, 1), "error_bits": (5, 60)},
        {"error_pattern": b"12345"},
    ],
)
def test_bad_channels_are_refused(kwargs):
    with pytest.raises(ValueError):
        channel.simulate(bytes(70), **kwargs)
    with pytest.raises(ValueError):
        channel.decode(bytes(70), conceal="silence")


def test_decoder_conceal_modes():
    coded = nb57.encode(np.zeros(1800, np.int16))
    for mode in ("comfort", "repeat"):
        dec = nb57.Decoder()
        dec.decode(coded[:35])
        assert dec.conceal(2, mode) == 2
    with pytest.raises(ValueError):
        nb57.Decoder().conceal(1, "silence")
