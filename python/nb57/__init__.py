# SPDX-License-Identifier: Apache-2.0
"""nb57: the 2400 bit/s speech codec for numpy.

Speech is coded in frames of 180 samples at 8000 Hz (22.5 ms), 7 bytes
each; a ``.n57`` file is those frames one after another, with no header,
and a ``.nb57`` file the same frames after a header that gives the exact
length and KEY=value comments. Everything that reads coded data takes both.

    encode(audio, sample_rate=8000) -> bytes
    decode(data, warp=1.0, comfort_noise=None, sample_rate=8000, dtype=numpy.int16, force=False) -> ndarray
    Encoder / Decoder                 streaming, any amount at a time
    header(data)                      the .nb57 header: sample count, comments
    frames(data), analyze(audio, sample_rate=8000)
                                      per-frame parameters as a structured array
    read(path, ...), write(path, audio_or_bytes, ...)
                                      .n57 files

Audio is a numpy array of int16, int32 (full scale 2**31, as soundfile
gives it), float32 or float64 (floats at full scale 1.0), or a list of
16-bit values, shape (n,) or (n, channels) with at most 64 channels. The
codec runs without the interpreter lock, so threads encode and decode in
parallel. Outputs are those of the
nb57 command-line tool, sample for sample.
"""

import os as _os

from ._nb57 import (
    FRAME_BYTES,
    FRAME_DTYPE,
    FRAME_SAMPLES,
    MAX_CONCEALED_FRAMES,
    SAMPLE_RATE,
    WARP_MAX,
    WARP_MIN,
    Decoder,
    Encoder,
    analyze,
    codec_version,
    decode,
    encode,
    frames,
    header,
)

__version__ = "0.1.0"

__all__ = [
    "FRAME_BYTES",
    "FRAME_DTYPE",
    "FRAME_SAMPLES",
    "MAX_CONCEALED_FRAMES",
    "SAMPLE_RATE",
    "WARP_MAX",
    "WARP_MIN",
    "Decoder",
    "Encoder",
    "analyze",
    "codec_version",
    "decode",
    "encode",
    "frames",
    "header",
    "read",
    "write",
]


def read(path, warp=1.0, comfort_noise=None, sample_rate=SAMPLE_RATE, dtype="int16", force=False):
    """Read and decode a ``.n57`` or ``.nb57`` file.

    path: a file name (str, bytes or os.PathLike).
    The other arguments are those of :func:`decode`.

    Returns a 1-D array of samples at ``sample_rate`` Hz.
    Raises OSError when the file cannot be read, and what :func:`decode` raises.
    """
    with open(_os.fspath(path), "rb") as f:
        data = f.read()
    return decode(data, warp=warp, comfort_noise=comfort_noise, sample_rate=sample_rate, dtype=dtype, force=force)


def write(path, audio, sample_rate=SAMPLE_RATE):
    """Write a ``.n57`` file.

    path: a file name (str, bytes or os.PathLike); an existing file is replaced.
    audio: samples to encode (what :func:`encode` takes, at ``sample_rate`` Hz),
        or coded frames as bytes, bytearray or memoryview, written as they are
        (their length must be a whole number of 7-byte frames).

    Returns the number of frames written.
    Raises OSError when the file cannot be written, ValueError for audio
    :func:`encode` refuses or bytes that are not whole frames.
    """
    if isinstance(audio, (bytes, bytearray, memoryview)):
        data = bytes(audio)
        if len(data) % FRAME_BYTES != 0:
            raise ValueError(
                f"coded data must be whole frames of {FRAME_BYTES} bytes; got {len(data)} bytes"
            )
    else:
        data = encode(audio, sample_rate)
    with open(_os.fspath(path), "wb") as f:
        f.write(data)
    return len(data) // FRAME_BYTES
