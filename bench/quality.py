#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Objective speech quality of a decoded file against its input.

    bench/quality.py INPUT.raw DECODED.raw

Both files raw signed 16-bit mono at 8 kHz. Prints the alignment lag, the
mel-cepstral distortion (MCD, dB), the log-spectral distance (LSD, dB) and
the level ratio, computed as the project measures them everywhere:

1. the decoded file is aligned to its input by cross-correlating their
   amplitude envelopes (sqrt of x^2 smoothed by an 80-sample Hann window,
   mean removed) over +-2000 samples; only the overlap is used;
2. frames of 256 samples, hop 80, a Blackman window scaled to unit power;
   speech frames are those within 35 dB of the input's loudest frame;
3. MCD from SPTK's mcep (order 24, alpha 0.31, 256 points, -e 1), c0 left
   out: 10/ln 10 * sqrt(2 * sum (c_d - c'_d)^2), mean over speech frames;
4. LSD: sqrt of the mean over the 129 bins of
   (10 log10(P_in + 1) - 10 log10(P_out + 1))^2, mean over speech frames;
5. level ratio RMS(out) / RMS(in) over the overlap.
"""
import os
import shutil
import subprocess
import sys

import numpy as np

FRAME = 256
HOP = 80
ORDER = 24
ALPHA = 0.31
MAX_LAG = 2000


def mcep_command():
    for candidate in ("/usr/libexec/sptk/bin/mcep", shutil.which("mcep")):
        if candidate and os.access(candidate, os.X_OK):
            return [candidate]
    if shutil.which("sptk"):
        return ["sptk", "mcep"]
    raise SystemExit("quality.py: SPTK's mcep is missing (Debian package sptk)")


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def envelope(x):
    w = np.hanning(80)
    e = np.sqrt(np.convolve(x * x, w / w.sum(), mode="same"))
    return e - e.mean()


def align(ref, out):
    """Lag L such that out[n + L] matches ref[n]."""
    a, b = envelope(ref), envelope(out)
    n = 1
    while n < len(a) + len(b) + 2 * MAX_LAG:
        n *= 2
    corr = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    lags = np.concatenate([np.arange(0, MAX_LAG + 1), np.arange(-MAX_LAG, 0)])
    values = np.concatenate([corr[: MAX_LAG + 1], corr[n - MAX_LAG:]])
    return int(lags[int(np.argmax(values))])


def overlap(ref, out, lag):
    if lag >= 0:
        out = out[lag:]
    else:
        ref = ref[-lag:]
    n = min(len(ref), len(out))
    return ref[:n], out[:n]


def frames(x):
    w = np.blackman(FRAME)
    w = w / np.sqrt(np.mean(w * w))
    count = 1 + (len(x) - FRAME) // HOP if len(x) >= FRAME else 0
    return np.stack([x[i * HOP: i * HOP + FRAME] * w for i in range(count)]) if count else np.zeros((0, FRAME))


def mcep(framed):
    raw = framed.astype("<f4").tobytes()
    cmd = mcep_command() + ["-m", str(ORDER), "-a", str(ALPHA), "-l", str(FRAME), "-e", "1"]
    result = subprocess.run(cmd, input=raw, capture_output=True, check=True)
    return np.frombuffer(result.stdout, dtype="<f4").reshape(-1, ORDER + 1).astype(np.float64)


def measure(ref, out):
    lag = align(ref, out)
    r, o = overlap(ref, out, lag)
    fr, fo = frames(r), frames(o)
    energy = 10 * np.log10(np.sum(fr * fr, axis=1) + 1e-12)
    speech = energy >= energy.max() - 35.0
    fr, fo = fr[speech], fo[speech]
    cr, co = mcep(fr), mcep(fo)
    mcd = float(np.mean(10 / np.log(10) * np.sqrt(2 * np.sum((cr[:, 1:] - co[:, 1:]) ** 2, axis=1))))
    pr = np.abs(np.fft.rfft(fr, FRAME, axis=1)) ** 2
    po = np.abs(np.fft.rfft(fo, FRAME, axis=1)) ** 2
    lsd = float(np.mean(np.sqrt(np.mean((10 * np.log10(pr + 1) - 10 * np.log10(po + 1)) ** 2, axis=1))))
    level = float(np.sqrt(np.mean(o * o)) / max(np.sqrt(np.mean(r * r)), 1e-12))
    return {"lag": lag, "mcd": mcd, "lsd": lsd, "level": level, "frames": int(speech.sum())}


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    m = measure(load(argv[1]), load(argv[2]))
    print("lag %d  MCD %.2f dB  LSD %.2f dB  level %.3f  (%d speech frames)" %
          (m["lag"], m["mcd"], m["lsd"], m["level"], m["frames"]))


if __name__ == "__main__":
    main(sys.argv)
