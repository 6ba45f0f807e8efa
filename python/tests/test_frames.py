# SPDX-License-Identifier: Apache-2.0
"""frames() and analyze() give the values `nb57 inspect --csv` prints."""

import numpy as np
import pytest

import nb57


def column(rows, name, dtype=float):
    return np.array([dtype(r[name]) for r in rows])


def assert_matches_csv(table, rows):
    """The tool prints %.6g (values), %.4f (time) and %.3f (level)."""
    assert len(table) == len(rows)
    np.testing.assert_array_equal(column(rows, "frame", int), np.arange(len(table)))
    np.testing.assert_allclose(table["time"], column(rows, "time_s"), rtol=0, atol=5e-5)
    np.testing.assert_array_equal(table["voiced"], column(rows, "voiced", int) == 1)
    for field, name in [("pv", "pv"), ("pitch", "pitch"), ("pitch_hz", "pitch_hz"), ("res_energy", "res_energy")]:
        np.testing.assert_allclose(table[field], column(rows, name), rtol=6e-6, atol=1e-30, err_msg=field)
    np.testing.assert_allclose(table["level_dbfs"], column(rows, "level_dbfs"), rtol=0, atol=6e-4)
    for i in range(10):
        np.testing.assert_allclose(table["lsf"][:, i], column(rows, f"lsf{i + 1}"), rtol=6e-6, err_msg=f"lsf{i + 1}")
        np.testing.assert_array_equal(table["lsf_index"][:, i], column(rows, f"lsf_index{i + 1}", int))
    for field in ("voicing_index", "pitch_index", "energy_index"):
        np.testing.assert_array_equal(table[field], column(rows, field, int), err_msg=field)


def test_frames_equal_inspect_of_coded_file(speech, tool, tmp_path):
    _, pcm = speech
    coded = nb57.encode(pcm)
    path = tmp_path / "x.n57"
    path.write_bytes(coded)
    table = nb57.frames(coded)
    assert table.dtype == nb57.FRAME_DTYPE
    assert_matches_csv(table, tool.inspect_csv(path))


def test_frames_of_random_bytes_equal_inspect(tool, tmp_path, rng):
    """Any bit pattern is a frame; a trailing piece is left out."""
    data = rng.integers(0, 256, 7 * 200 + 5, dtype=np.uint8).tobytes()
    path = tmp_path / "r.n57"
    path.write_bytes(data)
    table = nb57.frames(data)
    assert len(table) == 200
    assert_matches_csv(table, tool.inspect_csv(path, force=True))


@pytest.mark.parametrize("rate", [8000, 16000])
def test_analyze_equals_inspect_of_audio(low, tool, wav, rate):
    table = nb57.analyze(low, rate)
    assert len(table) == len(nb57.encode(low, rate)) // 7
    assert_matches_csv(table, tool.inspect_csv(wav(low, rate)))


def test_analyze_codes_what_encode_writes(low):
    """The indices analyze() reports are the ones in encode()'s bytes."""
    audio = np.stack([low, low // 3], axis=1)
    table = nb57.analyze(audio, 11025)
    coded = nb57.frames(nb57.encode(audio, 11025))
    for field in ("voicing_index", "pitch_index", "energy_index", "lsf_index"):
        np.testing.assert_array_equal(table[field], coded[field])
    np.testing.assert_array_equal(table["lsf"], coded["lsf"])


def test_frame_values_are_in_range(low):
    table = nb57.frames(nb57.encode(low))
    assert np.all((table["pitch"] >= 16) & (table["pitch"] <= 125))
    np.testing.assert_allclose(table["pitch_hz"], 8000 / table["pitch"], rtol=1e-6)
    assert np.all((table["pv"] >= 0) & (table["pv"] <= 1))
    assert np.all(np.diff(table["lsf"], axis=1) > 0)
    assert np.all(table["voiced"] == (table["pv"] > 0))
    assert table["voiced"].any() and not table["voiced"].all()


def test_frames_of_nothing_and_bad_data():
    assert len(nb57.frames(b"")) == 0
    assert len(nb57.frames(b"123456")) == 0
    assert len(nb57.analyze(np.zeros(0, np.int16))) == 0
    with pytest.raises(TypeError):
        nb57.frames("not bytes")
    with pytest.raises(ValueError):
        nb57.analyze(np.zeros(10, np.uint8))
