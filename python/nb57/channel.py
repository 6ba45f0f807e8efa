# SPDX-License-Identifier: Apache-2.0
"""Simulated channels for coded frames, draw for draw the nb57 tool's.

    simulate(data, frame_loss=None, burst_loss=None, bit_errors=None,
             error_bits=None, error_pattern=None) -> Channel
    decode(data, conceal="comfort"|"repeat", warp=1.0, **channel) -> ndarray

frame_loss (rate, seed): each frame lost with probability rate;
burst_loss (rate, mean_burst, seed): losses in bursts, a two-state channel
whose long-run share of lost frames is rate and whose bursts last
mean_burst frames on average; bit_errors (rate, seed): each of a frame's
54 carried bits flipped with probability rate, only those from
error_bits = (first, last) when given; error_pattern (bytes, 7 a frame):
frame k of the pattern XORed onto input frame k, repeated when it ends.
Seeds default to 1. The generators, and the order of the draws, are the
tool's (`nb57 decode --frame-loss ... --burst-loss ... --bit-errors ...
--error-bits ... --error-pattern ...`), so the same seeds give the same
channel, and decode() with conceal="repeat" gives the tool's samples for
`--conceal repeat`.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Tuple

import numpy as np

from . import FRAME_BYTES, Decoder

_MASK = (1 << 64) - 1
_CARRIED_BITS = 54


class _SplitMix:
    """splitmix64, as the tool draws."""

    def __init__(self, seed: int) -> None:
        self.state = seed & _MASK

    def next(self) -> int:
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK
        return z ^ (z >> 31)

    def chance(self, p: float) -> bool:
        return float(self.next() >> 11) * 2.0**-53 < p


@dataclass
class Channel:
    """What came through: the frames delivered (lost ones left out, in
    order), which input frames were lost, and the bits flipped."""

    delivered: bytes
    lost: List[bool]
    bits_flipped: int = 0
    pattern_bits_flipped: int = 0
    trailing: bytes = field(default=b"")


def _check_rate(name: str, rate: float, below_one: bool = False) -> float:
    rate = float(rate)
    if not (0.0 <= rate < 1.0 if below_one else 0.0 <= rate <= 1.0):
        raise ValueError(f"{name}: a rate from 0 to {'below ' if below_one else ''}1, not {rate!r}")
    return rate


def simulate(
    data: bytes,
    frame_loss: Optional[Tuple[float, int]] = None,
    burst_loss: Optional[Tuple[float, float, int]] = None,
    bit_errors: Optional[Tuple[float, int]] = None,
    error_bits: Optional[Tuple[int, int]] = None,
    error_pattern: Optional[bytes] = None,
) -> Channel:
    data = bytes(data)
    loss = burst = bits = None
    if frame_loss is not None:
        rate, seed = (tuple(frame_loss) + (1,))[:2]
        loss = (_check_rate("frame_loss", rate), _SplitMix(int(seed)))
    if burst_loss is not None:
        rate, mean, seed = (tuple(burst_loss) + (1,))[:3]
        rate = _check_rate("burst_loss", rate, below_one=True)
        if not 1.0 <= float(mean) <= 1e9:
            raise ValueError(f"burst_loss: a mean burst of at least 1 frame, not {mean!r}")
        burst = (rate, float(mean), _SplitMix(int(seed)))
    if bit_errors is not None:
        rate, seed = (tuple(bit_errors) + (1,))[:2]
        bits = (_check_rate("bit_errors", rate), _SplitMix(int(seed)))
    first, last = 0, _CARRIED_BITS - 1
    if error_bits is not None:
        if bit_errors is None:
            raise ValueError("error_bits needs bit_errors")
        first, last = int(error_bits[0]), int(error_bits[1])
        if not 0 <= first <= last < _CARRIED_BITS:
            raise ValueError(f"error_bits: bits from 0 to 53, first <= last, not {error_bits!r}")
    pattern = bytes(error_pattern) if error_pattern is not None else b""
    if error_pattern is not None and (len(pattern) == 0 or len(pattern) % FRAME_BYTES):
        raise ValueError(f"error_pattern: {len(pattern)} bytes, expected a whole number of 7-byte frames")

    count = len(data) // FRAME_BYTES
    out = bytearray()
    lost: List[bool] = []
    flipped = pattern_flipped = 0
    bad = False
    for index in range(count):
        # Each frame draws from each loss model once, in this order.
        is_lost = loss is not None and loss[1].chance(loss[0])
        if burst is not None:
            rate, mean, rnd = burst
            to_good = 1.0 / mean
            to_bad = 0.0 if rate <= 0.0 else min(1.0, rate / (mean * (1.0 - rate)))
            bad = rnd.chance(1.0 - to_good if bad else to_bad)
            is_lost = is_lost or bad
        lost.append(is_lost)
        if is_lost:
            continue
        frame = bytearray(data[index * FRAME_BYTES:(index + 1) * FRAME_BYTES])
        if bits is not None:
            for bit in range(_CARRIED_BITS):
                hit = bits[1].chance(bits[0])
                if hit and first <= bit <= last:
                    frame[bit // 8] ^= 1 << (bit % 8)
                    flipped += 1
        if pattern:
            at = (index % (len(pattern) // FRAME_BYTES)) * FRAME_BYTES
            for bit in range(_CARRIED_BITS):
                if (pattern[at + bit // 8] >> (bit % 8)) & 1:
                    frame[bit // 8] ^= 1 << (bit % 8)
                    pattern_flipped += 1
        out += frame
    return Channel(bytes(out), lost, flipped, pattern_flipped, data[count * FRAME_BYTES:])


def decode(data: bytes, conceal: str = "comfort", warp: float = 1.0, **channel) -> np.ndarray:
    """Decodes data through a simulated channel (the keywords of simulate()),
    concealing each lost frame in `conceal` mode, to int16 samples at
    8000 Hz. With conceal="repeat" the samples are the tool's for
    `nb57 decode --raw --conceal repeat` with the same channel."""
    if conceal not in ("comfort", "repeat"):
        raise ValueError(f"conceal must be 'comfort' or 'repeat', not {conceal!r}")
    ch = simulate(data, **channel)
    dec = Decoder(warp=warp)
    pieces = []
    at = 0
    for is_lost in ch.lost:
        if is_lost:
            dec.conceal(1, conceal)
            continue
        pieces.append(dec.decode(ch.delivered[at:at + FRAME_BYTES]))
        at += FRAME_BYTES
    pieces.append(dec.flush())
    return np.concatenate(pieces) if pieces else np.zeros(0, dtype=np.int16)
