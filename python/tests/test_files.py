# SPDX-License-Identifier: Apache-2.0
"""read() and write() of .n57 files."""

import numpy as np
import pytest

import nb57


def test_write_then_read(tmp_path, low, tool):
    path = tmp_path / "talk.n57"
    frames = nb57.write(path, low)
    assert frames == 194
    assert path.read_bytes() == tool.encode_pcm(low)
    np.testing.assert_array_equal(nb57.read(path), nb57.decode(path.read_bytes()))
    np.testing.assert_array_equal(
        nb57.read(str(path), warp=2.0, sample_rate=16000, dtype="float32"),
        nb57.decode(path.read_bytes(), warp=2.0, sample_rate=16000, dtype=np.float32),
    )


def test_write_coded_bytes_as_they_are(tmp_path, low):
    coded = nb57.encode(low[:3600])
    path = tmp_path / "x.n57"
    assert nb57.write(path, bytearray(coded)) == 20
    assert path.read_bytes() == coded
    with pytest.raises(ValueError):
        nb57.write(path, coded[:-1])


@pytest.mark.parametrize("where", ["missing/dir/x.n57", "."])
def test_file_errors_are_oserror(tmp_path, where):
    path = tmp_path / where
    with pytest.raises(OSError):
        nb57.write(path, np.zeros(10, np.int16))
    with pytest.raises(OSError):
        nb57.read(path)
