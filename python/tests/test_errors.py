# SPDX-License-Identifier: Apache-2.0
"""Bad input raises the documented exception; no input crashes."""

import math

import numpy as np
import pytest

import nb57

PCM = np.zeros(400, np.int16)
CODED = nb57.encode(PCM)


@pytest.mark.parametrize(
    "audio",
    [
        np.zeros(10, np.uint8),
        np.zeros(10, np.int64),
        np.zeros(10, np.float16),
        np.zeros(10, np.complex64),
        np.zeros(10, bool),
        np.zeros((2, 3, 4), np.int16),
        np.zeros((), np.int16),
        np.zeros((10, 0), np.float32),
        np.array([0.1, np.nan], np.float32),
        np.array([np.inf, 0.0]),
        "not audio",
        [1, 2, 70000],
        np.zeros((2, 400), np.int16),
        np.zeros((1000, 65), np.float32),
    ],
    ids=repr,
)
def test_encode_refuses_bad_audio(audio):
    with pytest.raises(ValueError):
        nb57.encode(audio)
    with pytest.raises(ValueError):
        nb57.Encoder().encode(audio)


@pytest.mark.parametrize("rate", [0, -8000, 999, 384001])
def test_bad_sample_rates(rate):
    for make in (lambda: nb57.encode(PCM, rate), lambda: nb57.decode(CODED, sample_rate=rate),
                 lambda: nb57.Encoder(rate), lambda: nb57.Decoder(sample_rate=rate)):
        with pytest.raises(ValueError):
            make()


@pytest.mark.parametrize("warp", [0.19, 5.01, 0.0, -1.0, math.nan, math.inf, 7.0])
def test_bad_warp(warp):
    with pytest.raises(ValueError):
        nb57.decode(CODED, warp=warp)
    with pytest.raises(ValueError):
        nb57.Decoder(warp=warp)
    dec = nb57.Decoder(warp=1.5)
    with pytest.raises(ValueError):
        dec.warp = warp
    assert dec.warp == 1.5


def test_warp_bounds_are_taken():
    coded = nb57.encode(np.zeros(4000, np.int16))
    for warp in (0.2, 5.0):
        assert len(nb57.decode(coded, warp=warp)) > 0
        assert nb57.Decoder(warp=warp).warp == pytest.approx(warp)


@pytest.mark.parametrize("dtype", [np.int32, np.float64, "uint8", "no such type", None.__class__])
def test_bad_output_dtype(dtype):
    with pytest.raises(ValueError):
        nb57.decode(CODED, dtype=dtype)
    with pytest.raises(ValueError):
        nb57.Decoder(dtype=dtype)


@pytest.mark.parametrize(
    "data, error",
    [
        ("text", TypeError),
        (12, TypeError),
        (None, TypeError),
        (np.zeros(7, np.int16), ValueError),
        (np.zeros((7, 7), np.uint8)[:, 0], TypeError),  # not contiguous
    ],
    ids=repr,
)
def test_decode_refuses_bad_data(data, error):
    with pytest.raises(error):
        nb57.decode(data)
    with pytest.raises(error):
        nb57.Decoder().decode(data)


@pytest.mark.parametrize(
    "requests, error",
    [
        ({-1: 2}, ValueError),
        ({3: -1}, ValueError),
        ({3: 2**31}, ValueError),
        ([(1, 2, 3)], ValueError),
        ([5], TypeError),
        ("3:2", TypeError),
        (7, TypeError),
        ({1.5: 2}, TypeError),
        ({2: "3"}, TypeError),
        ({2**70: 1}, None),  # far beyond the end: not applied
    ],
    ids=repr,
)
def test_bad_comfort_noise(requests, error):
    if error is None:
        with pytest.warns(RuntimeWarning):
            nb57.decode(CODED, comfort_noise=requests)
        return
    with pytest.raises(error):
        nb57.decode(CODED, comfort_noise=requests)
    if not isinstance(requests, dict) or len(requests) != 1:
        return
    ((at, count),) = requests.items()
    with pytest.raises(error):
        nb57.Decoder().comfort_noise(count, at=at)


def test_comfort_noise_past_the_end_warns():
    with pytest.warns(RuntimeWarning, match="not applied"):
        out = nb57.decode(CODED, comfort_noise={1000: 2})
    np.testing.assert_array_equal(out, nb57.decode(CODED))


def test_use_after_flush():
    enc = nb57.Encoder()
    enc.flush()
    with pytest.raises(ValueError):
        enc.encode(PCM)
    with pytest.raises(ValueError):
        enc.flush()
    dec = nb57.Decoder()
    dec.flush()
    with pytest.raises(ValueError):
        dec.decode(CODED)


@pytest.mark.parametrize("warp", [0.2, 1.0, 5.0])
def test_any_bytes_decode(rng, warp):
    """Every bit pattern is a frame: with force, random bytes decode to a full-length output."""
    data = rng.integers(0, 256, 7 * 300 + 3, dtype=np.uint8)
    out = nb57.decode(data, warp=warp, comfort_noise={7: 2, 50: 1}, force=True)
    assert out.dtype == np.int16
    assert abs(len(out) / 180 - (300 + 2) * warp) <= 0.01 * 300 * warp + 3


def test_empty_input():
    assert nb57.encode(np.zeros(0, np.int16)) == b""
    assert nb57.encode(np.zeros((0, 2), np.float32), 44100) == b""
    assert len(nb57.decode(b"")) == 0
    assert len(nb57.decode(b"", sample_rate=48000)) == 0


def test_non_native_and_strided_arrays_are_taken():
    pcm = (np.arange(2000) % 300 - 150).astype(np.int16)
    big_endian = pcm.astype(">i2")
    strided = np.repeat(pcm, 2)[::2]
    assert nb57.encode(big_endian) == nb57.encode(pcm)
    assert nb57.encode(strided) == nb57.encode(pcm)
    assert nb57.encode(np.asfortranarray(np.stack([pcm, pcm], 1))) == nb57.encode(pcm)


@pytest.mark.parametrize("shape", [(2, 400), (1, 2), (100, 65)])
def test_a_shape_that_cannot_be_frames_by_channels_is_named(shape):
    """Channels first (as torchaudio gives them), or more than 64 channels: refused, with the shape."""
    with pytest.raises(ValueError, match=r"shape \(%d, %d\)" % shape):
        nb57.encode(np.zeros(shape, np.int16))


def test_int32_and_integer_lists_are_samples():
    """int32 at full scale 2**31 and lists of 16-bit values, as soundfile takes them."""
    pcm = (np.arange(4000) * 37 % 20001 - 10000).astype(np.int16)
    expected = nb57.encode(pcm)
    assert nb57.encode(pcm.astype(np.int32) << 16) == expected
    assert nb57.encode([int(v) for v in pcm]) == expected
    stereo = np.stack([pcm, pcm], axis=1)
    assert nb57.encode(stereo.astype(np.int32) << 16) == nb57.encode(stereo)
    # Between the 16-bit steps: the same rounding as float input.
    fine = np.array([1 << 15, -(3 << 14), 123456789], np.int32)
    assert nb57.encode(fine) == nb57.encode(fine / 2.0**31)


def _wav_bytes():
    import io
    import wave

    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(PCM.tobytes())
    return buf.getvalue()


@pytest.mark.parametrize("kind", ["random", "wav", "spare bits"])
def test_foreign_data_is_refused_unless_forced(rng, tmp_path, kind):
    """What `nb57 decode` refuses, decode and read refuse too; force=True decodes it."""
    if kind == "random":
        data = rng.integers(0, 256, 7 * 100, dtype=np.uint8).tobytes()
    elif kind == "wav":
        data = _wav_bytes()
    else:
        frames = bytearray(CODED)
        for f in range(0, len(frames) // 7, 8):  # 1 frame in 8 with bit 55 set
            frames[7 * f + 6] |= 0x80
        data = bytes(frames)
    with pytest.raises(ValueError, match="coded speech"):
        nb57.decode(data)
    path = tmp_path / "x.n57"
    path.write_bytes(data)
    with pytest.raises(ValueError, match="coded speech"):
        nb57.read(path)
    assert abs(len(nb57.decode(data, force=True)) / 180 - len(data) // 7) <= 1
    np.testing.assert_array_equal(nb57.read(path, force=True), nb57.decode(data, force=True))


class _Stop(Exception):
    pass


def _interrupted_inside(call):
    """Runs call() while another thread sends SIGUSR1 as soon as the call lets
    the interpreter lock go; True when the handler's exception came out of
    the C function itself (a c_exception profile event), False when the call
    returned first, None when the signal came before the call started."""
    import signal
    import sys
    import threading

    def handler(signum, frame):
        raise _Stop

    events = []

    def profile(frame, event, arg):
        if event in ("c_call", "c_return", "c_exception") and getattr(arg, "__name__", "") == call.__name__:
            events.append(event)

    gate = threading.Lock()
    gate.acquire()
    sender = threading.Thread(target=lambda: (gate.acquire(), signal.pthread_kill(main, signal.SIGUSR1)))
    main = threading.main_thread().ident
    old = signal.signal(signal.SIGUSR1, handler)
    try:
        sender.start()
        sys.setprofile(profile)
        try:
            gate.release()
            call()
        except _Stop:
            pass
        finally:
            sys.setprofile(None)
        sender.join()
    finally:
        signal.signal(signal.SIGUSR1, old)
    if "c_call" not in events:
        return None
    return "c_exception" in events


@pytest.mark.parametrize("what", ["decode", "encode", "analyze"])
def test_signals_are_handled_during_long_calls(what):
    """A signal that comes during a long one-shot call is handled between its
    pieces of work: the handler's exception leaves the call, not after it."""
    minutes = 20
    pcm = np.tile((np.arange(8000) % 200 - 100).astype(np.int16), minutes * 60)
    if what == "decode":
        coded = nb57.encode(pcm)
        call = lambda: nb57.decode(coded)  # noqa: E731
    else:
        call = lambda: getattr(nb57, what)(pcm)  # noqa: E731
    call.__name__ = what
    # An attempt may miss: the signal may come before the call starts, or (on
    # a loaded machine) the sending thread may get to run only after it.
    # Without handling between pieces no attempt can see it inside.
    assert any(_interrupted_inside(call) for _ in range(20))
