# SPDX-License-Identifier: Apache-2.0
"""Type stubs for nb57: the 2400 bit/s speech codec for numpy.

Units: audio samples are int16 (full scale 32768) or floats (full scale
1.0); frames are 180 samples at 8000 Hz (22.5 ms), 7 coded bytes each;
pitch periods are in samples at 8000 Hz, frequencies in Hz.
"""

import os
from typing import Any, Iterable, Mapping, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
codec_version: str
SAMPLE_RATE: int  # 8000 Hz
FRAME_SAMPLES: int  # 180 samples at 8000 Hz per frame
FRAME_BYTES: int  # 7 bytes per coded frame
WARP_MIN: float  # 0.2
WARP_MAX: float  # 5.0
MAX_CONCEALED_FRAMES: int  # 2666 frames (60 s): the most concealment pending at once

# int16, int32 (full scale 2**31), float32 or float64 samples, or a list of
# 16-bit values; shape (n,) or (n, channels), at most 64 channels.
AudioLike = npt.ArrayLike
# bytes, bytearray, memoryview, or a C-contiguous uint8 array.
BytesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]
ComfortNoise = Optional[Union[Mapping[int, int], Iterable[Tuple[int, int]]]]
DTypeLike = npt.DTypeLike
PathLike = Union[str, bytes, os.PathLike]

# The record of frames() and analyze(), one per frame:
#   time (float64, s: start of the frame), voiced (bool), pv (float32,
#   voicing probability 0..1), pitch (float32, period in samples at
#   8000 Hz), pitch_hz (float32), res_energy (float32, LPC residual energy
#   per sample in 16-bit units squared), level_dbfs (float32), lsf
#   (float32 x 10, Hz, ascending), voicing_index, pitch_index,
#   energy_index (uint8), lsf_index (uint8 x 10).
FRAME_DTYPE: np.dtype

def encode(audio: AudioLike, sample_rate: int = 8000) -> bytes:
    """Encode audio (shape (n,) or (n, channels), mixed down; sample_rate
    1000..384000 Hz, resampled to 8000) to ceil(n8k / 180) frames of 7 bytes,
    the last padded with silence. ValueError for a bad dtype, shape, NaN or
    rate."""

def decode(
    data: BytesLike,
    warp: float = 1.0,
    comfort_noise: ComfortNoise = None,
    sample_rate: int = 8000,
    dtype: DTypeLike = np.int16,
    force: bool = False,
) -> npt.NDArray[np.int16] | npt.NDArray[np.float32]:
    """Decode whole 7-byte frames to a 1-D array: 180 samples at 8000 Hz per
    output frame (about warp x 180 per input frame), resampled to
    sample_rate; int16, or float32 (the same samples / 32768).
    comfort_noise {frame: count}: at output frame `frame` repeat the last
    frame `count` times, then play a comfort-noise frame. ValueError for a
    warp outside 0.2..5.0, a bad dtype, rate, frame or count, or data that is
    not coded speech (another format's signature, or more than 1 frame in 16
    with bits 54-55 set) unless force; TypeError when data is not bytes-like."""

def header(data: BytesLike) -> dict[str, Any] | None:
    """The .nb57 file header ("sample_count", "comments"), or None for raw frames."""

def frames(data: BytesLike) -> np.ndarray:
    """The parameters each whole 7-byte frame carries, as the decoder reads
    them: a structured array of FRAME_DTYPE, one record per frame."""

def analyze(audio: AudioLike, sample_rate: int = 8000) -> np.ndarray:
    """The encoder's analysis of each frame of `audio` (before quantization)
    with the indices it codes: a structured array of FRAME_DTYPE, one record
    per frame of nb57.encode(audio, sample_rate)."""

def read(
    path: PathLike,
    warp: float = 1.0,
    comfort_noise: ComfortNoise = None,
    sample_rate: int = 8000,
    dtype: DTypeLike = "int16",
    force: bool = False,
) -> npt.NDArray[np.int16] | npt.NDArray[np.float32]:
    """Read and decode a .n57 or .nb57 file (OSError when it cannot be read; ValueError
    when it is not coded speech, unless force)."""

def write(path: PathLike, audio: Union[AudioLike, bytes, bytearray, memoryview], sample_rate: int = 8000) -> int:
    """Encode audio (or take coded bytes, whole frames) into a .n57 file;
    returns the number of frames written (OSError when it cannot be written)."""

class Encoder:
    """Streaming encoder: audio in pieces of any size, coded bytes out."""

    def __init__(self, sample_rate: int = 8000) -> None: ...
    def encode(self, audio: AudioLike) -> bytes:
        """Bytes of the frames this audio completes (7 per 180 samples at 8000 Hz)."""
    def flush(self) -> bytes:
        """End the input: the last frames, the partial one padded with silence."""
    @property
    def sample_rate(self) -> int: ...
    @property
    def frames(self) -> int:
        """Frames coded so far."""
    @property
    def finished(self) -> bool: ...
    def close(self) -> None:
        """End without the last frames; later calls raise ValueError."""
    def __enter__(self) -> "Encoder": ...
    def __exit__(self, *args: object) -> None: ...

class Decoder:
    """Streaming decoder: coded bytes in pieces of any size, audio out."""

    def __init__(self, warp: float = 1.0, sample_rate: int = 8000, dtype: DTypeLike = np.int16) -> None: ...
    def decode(self, data: BytesLike) -> npt.NDArray[np.int16] | npt.NDArray[np.float32]:
        """The samples these bytes complete (a partial frame is held)."""
    def flush(self) -> npt.NDArray[np.int16] | npt.NDArray[np.float32]:
        """End the input: the resampler's tail; a partial frame is dropped."""
    def comfort_noise(self, count: int, at: Optional[int] = None) -> None:
        """At output frame `at` (default: the next) repeat the last frame
        `count` times, then play a comfort-noise frame (at most
        MAX_CONCEALED_FRAMES pending at once)."""
    def conceal(self, count: int, mode: str = "comfort") -> int:
        """Report `count` frames lost before the next input: each is
        concealed from the next frame on, with comfort noise ("comfort") or
        by repeating the last frame, fading, then comfort noise ("repeat"),
        up to MAX_CONCEALED_FRAMES pending in all (the rest is a
        discontinuity). Returns the frames that will be concealed."""
    warp: float  # 0.2 .. 5.0, applies from the next frame; ValueError outside
    @property
    def sample_rate(self) -> int: ...
    @property
    def dtype(self) -> np.dtype: ...
    @property
    def output_frames(self) -> int:
        """Output frames made so far (180 samples at 8000 Hz each)."""
    @property
    def input_frames(self) -> int:
        """Input frames (7 bytes each) taken so far."""
    @property
    def finished(self) -> bool: ...
    @property
    def header(self) -> dict[str, Any] | None:
        """The .nb57 header once the input shows one, else None."""
    def close(self) -> None:
        """End without the last samples; later calls raise ValueError."""
    def __enter__(self) -> "Decoder": ...
    def __exit__(self, *args: object) -> None: ...
