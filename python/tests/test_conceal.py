# SPDX-License-Identifier: Apache-2.0
"""Decoder.conceal and comfort noise: equal to the tool's decoding stream,
streamed in random pieces, and bounded."""

import numpy as np
import pytest

import nb57


def pieces(data, rng, largest):
    at = 0
    while at < len(data):
        step = int(rng.integers(0, largest + 1))
        yield data[at : at + step]
        at += step


@pytest.mark.parametrize("warp", [0.2, 1.0, 5.0])
def test_streamed_concealment_equals_tool(low, tool, rng, warp):
    """Comfort noise at the start and in the middle, and lost frames
    concealed, in random pieces: the tool's samples, with the lost frames
    missing from its input and their concealment asked for at the output
    frame where the decoder reached the gap."""
    coded = nb57.encode(low)
    frames = [coded[i : i + 7] for i in range(0, len(coded), 7)]
    lose_after, lost = 100, 3
    dec = nb57.Decoder(warp=warp)
    dec.comfort_noise(3)  # before the first frame
    dec.comfort_noise(2, at=8)
    out = [dec.decode(p) for p in pieces(b"".join(frames[:lose_after]), rng, 40)]
    # Frame by frame until one gives samples: the gap is then just ahead,
    # with no dropped frame between the last output and it.
    fed = lose_after
    while True:
        out.append(dec.decode(frames[fed]))
        fed += 1
        if len(out[-1]) > 0:
            break
    at = dec.output_frames
    assert dec.conceal(lost) == lost
    rest = frames[fed + lost :]
    out += [dec.decode(p) for p in pieces(b"".join(rest), rng, 40)]
    out.append(dec.flush())
    kept = b"".join(frames[:fed] + rest)
    expected = tool.decode(kept, "--warp", repr(warp), "--comfort-noise", "0:3", "--comfort-noise", "8:2",
                           "--comfort-noise", f"{at}:{lost}")
    np.testing.assert_array_equal(np.concatenate(out), expected)
    assert dec.input_frames == len(frames) - lost


def test_concealment_needs_no_input_and_repeats_the_last_frame(low):
    coded = nb57.encode(low[: 180 * 20])
    dec = nb57.Decoder()
    first = dec.decode(coded)
    assert dec.conceal(4) == 4
    assert dec.output_frames == 20  # nothing made until asked for
    tail = dec.flush()
    assert len(tail) == 4 * 180
    for k in range(4):
        np.testing.assert_array_equal(tail[k * 180 : (k + 1) * 180], first[-180:])


def test_concealment_is_bounded(low):
    coded = nb57.encode(low)
    frames = len(coded) // 7
    bound = nb57.MAX_CONCEALED_FRAMES
    assert bound == 2666
    dec = nb57.Decoder()
    dec.decode(coded[: 7 * 10])
    assert dec.conceal(2**62) == bound
    assert dec.conceal(5) == 0
    out = np.concatenate([dec.decode(coded[7 * 10 :]), dec.flush()])
    assert dec.output_frames == frames + bound
    assert len(out) == (frames - 10 + bound) * 180
    # An explicit request is held to the same bound.
    long = nb57.decode(coded, comfort_noise={10: 2**31 - 1})
    assert len(long) == (frames + bound) * 180


@pytest.mark.parametrize("bad, error", [(-1, ValueError), (1.5, TypeError), ("3", TypeError)])
def test_conceal_refuses_what_is_not_a_count(bad, error):
    dec = nb57.Decoder()
    with pytest.raises(error):
        dec.conceal(bad)
    dec.flush()
    with pytest.raises(ValueError):
        dec.conceal(1)
