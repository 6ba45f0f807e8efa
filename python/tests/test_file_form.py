# SPDX-License-Identifier: Apache-2.0
"""The headed file form (.nb57) as the tool writes it: read by decode,
Decoder, frames and header, with the exact length; raw frames unchanged."""

import numpy as np
import pytest

import nb57


@pytest.fixture(scope="module")
def files(low, tool):
    raw = tool.path(".raw")
    low.astype("<i2").tofile(raw)
    headed = tool.path(".nb57")
    tool.run("encode", raw, headed, "--comment", "TITLE=Test", "--comment", "ARTIST=Zw\u00f6lf")
    return headed.read_bytes(), tool.encode_file(raw)


def tool_decode(tool, data, suffix, *options):
    src = tool.path(suffix)
    src.write_bytes(data)
    out = tool.path(".raw")
    tool.run("decode", "--raw", *options, src, out)
    return np.fromfile(out, dtype="<i2").astype(np.int16)


@pytest.mark.parametrize("warp, rate", [(1.0, 8000), (2.0, 8000), (0.5, 8000), (1.0, 16000)])
def test_decode_gives_the_tools_samples(files, tool, low, warp, rate):
    headed, raw = files
    got = nb57.decode(headed, warp=warp, sample_rate=rate)
    expected = tool_decode(tool, headed, ".nb57", "--warp", repr(warp), "--rate", rate)
    if rate == 8000:
        np.testing.assert_array_equal(got, expected)
    else:
        # The module cuts after resampling, the tool before: lengths agree to a sample.
        assert abs(len(got) - len(expected)) <= 1
    if warp == 1.0 and rate == 8000:
        assert len(got) == len(low)
        np.testing.assert_array_equal(got, nb57.decode(raw)[: len(low)])


@pytest.mark.parametrize("piece", [1, 5, 37, 10000])
def test_decoder_in_pieces(files, piece):
    headed, _ = files
    d = nb57.Decoder()
    assert d.header is None
    parts = [d.decode(headed[i : i + piece]) for i in range(0, len(headed), piece)]
    parts.append(d.flush())
    np.testing.assert_array_equal(np.concatenate(parts), nb57.decode(headed))
    assert d.header == {"sample_count": 34787, "comments": ["TITLE=Test", "ARTIST=Zw\u00f6lf"]}


def test_header_and_frames(files):
    headed, raw = files
    assert nb57.header(raw) is None
    assert nb57.header(headed)["sample_count"] == 34787
    np.testing.assert_array_equal(nb57.frames(headed), nb57.frames(raw))


def test_damaged_headers_are_refused(files):
    headed, _ = files
    newer = bytearray(headed)
    newer[8] = 2
    for data, message in [(headed[:30], "cut short"), (bytes(newer), "version 2")]:
        with pytest.raises(ValueError, match=message):
            nb57.decode(data)
        with pytest.raises(ValueError, match=message):
            d = nb57.Decoder()
            d.decode(data)
            d.flush()


def test_unknown_count_and_extra_frames(files):
    headed, raw = files
    unknown = bytearray(headed)
    unknown[24:32] = b"\xff" * 8
    np.testing.assert_array_equal(nb57.decode(bytes(unknown)), nb57.decode(raw))
    # Frames past the count are not decoded.
    np.testing.assert_array_equal(nb57.decode(headed + raw[:21]), nb57.decode(headed))


def test_context_managers(low):
    with nb57.Encoder() as e:
        coded = e.encode(low) + e.flush()
    assert coded == nb57.encode(low)
    with pytest.raises(ValueError, match="closed"):
        e.encode(low)
    with nb57.Decoder() as d:
        d.decode(coded)
    assert d.finished
    with pytest.raises(ValueError, match="closed"):
        d.decode(coded)
