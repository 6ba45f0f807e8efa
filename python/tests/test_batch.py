# SPDX-License-Identifier: Apache-2.0
"""nb57.batch on a real Dask cluster: a scheduler and three workers as
processes of their own on 127.0.0.1, one of them killed with its nanny while
tasks are held at a gate, and local clusters for the rest."""

import fcntl
import hashlib
import json
import os
import pathlib
import pty
import select
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import DATA, write_wav

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")
batch = pytest.importorskip("nb57.batch")

SOURCES = ["speech_low.raw", "speech_high.raw", "pitch_glide.raw", "speech_noise.raw", "two_voices.raw"]
# Only a failure waits this long; nothing waits for it to pass.
TIMEOUT = 300


def make_archive(root, count, seed=35):
    """`count` short speech files cut from the fixtures into a small tree
    (WAV at 8 and 16 kHz, headerless .raw, FLAC through sox), one corrupt
    WAV among them. Returns (good inputs, the corrupt one)."""
    rng = np.random.default_rng(seed)
    print(f"archive seed {seed}")
    speech = [np.fromfile(DATA / n, dtype="<i2") for n in SOURCES]
    folders = [root, root / "a", root / "a" / "deep", root / "b"]
    for f in folders:
        f.mkdir(parents=True, exist_ok=True)
    inputs = []
    for i in range(count):
        src = speech[i % len(speech)]
        n = int(rng.integers(1200, 6000))  # 0.15-0.75 s
        start = int(rng.integers(0, len(src) - n))
        cut = src[start:start + n]
        folder = folders[i % len(folders)]
        kind = i % 6
        if kind == 4:
            path = folder / f"s{i:03d}.raw"
            cut.astype("<i2").tofile(path)
        elif kind == 5:
            path = folder / f"s{i:03d}.wav"
            up = np.repeat(cut, 2)  # 16 kHz: the tool resamples
            write_wav(path, up.astype(np.int16), 16000)
        elif kind == 3 and shutil.which("sox"):
            raw = folder / f".tmp{i}.raw"
            cut.astype("<i2").tofile(raw)
            path = folder / f"s{i:03d}.flac"
            subprocess.run(["sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", str(raw),
                            str(path)], check=True)
            raw.unlink()
        else:
            path = folder / f"s{i:03d}.wav"
            write_wav(path, cut.astype(np.int16), 8000)
        inputs.append(path)
    corrupt = root / "b" / "broken.wav"
    corrupt.write_bytes(b"RIFF\x10\x00\x00\x00WAVEjunk" + bytes(rng.integers(0, 256, 300, dtype=np.uint8)))
    return inputs, corrupt


def reference(tool_exe, src_root, inputs, ref_root, mode="encode", options=()):
    """What the tool itself writes for each input (by its path below src_root)."""
    by_folder = {}
    for p in inputs:
        by_folder.setdefault(p.parent, []).append(p)
    for folder, files in by_folder.items():
        out = ref_root / folder.relative_to(src_root)
        subprocess.run([tool_exe, mode, "-q", *options, "-o", str(out), "--", *map(str, files)], check=True)
    return {p.relative_to(ref_root): p.read_bytes() for p in ref_root.rglob("*") if p.is_file()}


def tree(root, skip=(batch.MANIFEST_NAME,)):
    """Every entry under root (hidden ones too), files with their bytes."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = pathlib.Path(dirpath) / name
            if name not in skip and p.is_file():
                found[p.relative_to(root)] = p.read_bytes()
            elif name.startswith("."):
                found[p.relative_to(root)] = "hidden entry"
    return found


def read_manifest(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def sha(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


GATE_TOOL = r'''#!{python}
# Stands in for the nb57 tool: notes each run, holds every run after the
# first {free} behind the gate (a shared lock the test holds exclusively),
# then runs the real tool with the same arguments.
import fcntl, json, os, sys
args = sys.argv[1:]
inputs = args[args.index("--") + 1:]
with open({count!r}, "a+") as c:
    fcntl.flock(c, fcntl.LOCK_EX)
    c.seek(0)
    n = len(c.read())
    c.write("x")
held = n >= {free}
line = json.dumps({{"pid": os.getpid(), "ppid": os.getppid(), "inputs": inputs, "held": held}}) + "\n"
with open({log!r}, "a") as f:
    f.write(line)
if held:
    try:
        fd = os.open({fifo!r}, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, line.encode())
        os.close(fd)
    except OSError:
        pass
    gate = os.open({gate!r}, os.O_RDONLY)
    fcntl.flock(gate, fcntl.LOCK_SH)
os.execv({real!r}, [{real!r}] + args)
'''


class Gate:
    """The gated stand-in for the tool, its log of runs and the gate."""

    def __init__(self, folder, real, free):
        folder.mkdir()
        self.log = folder / "runs.jsonl"
        self.gate = folder / "gate"
        self.gate.touch()
        self.fifo = folder / "held"
        os.mkfifo(self.fifo)
        # Read and write, so that it never blocks nor ends while writers come and go.
        self.fifo_fd = os.open(self.fifo, os.O_RDWR | os.O_NONBLOCK)
        self.exe = folder / "nb57-gated"
        self.exe.write_text(GATE_TOOL.format(python=sys.executable, free=free, count=str(folder / "count"),
                                             log=str(self.log), fifo=str(self.fifo), gate=str(self.gate),
                                             real=str(real)))
        self.exe.chmod(0o755)
        self.gate_fd = None
        self.buffer = b""

    def close_gate(self):
        self.gate_fd = os.open(self.gate, os.O_RDONLY)
        fcntl.flock(self.gate_fd, fcntl.LOCK_EX)

    def open_gate(self):
        os.close(self.gate_fd)
        self.gate_fd = None

    def wait_held(self, count, batch_proc):
        """Blocks until `count` runs are held at the gate; returns their notes."""
        held = []
        while len(held) < count:
            assert batch_proc.poll() is None, "the batch ended before reaching the gate"
            ready, _, _ = select.select([self.fifo_fd], [], [], TIMEOUT)
            assert ready, "no run reached the gate"
            self.buffer += os.read(self.fifo_fd, 65536)
            *lines, self.buffer = self.buffer.split(b"\n")
            held += [json.loads(line) for line in lines]
        return held

    def runs(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def close(self):
        if self.gate_fd is not None:
            self.open_gate()
        os.close(self.fifo_fd)


class Processes:
    """Processes this test starts, each in a session of its own; stopped,
    with everything they started, at the end."""

    def __init__(self):
        self.procs = []
        self.descendants = set()

    def start(self, argv, log):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.procs.append(p)
        return p

    def note_descendants(self):
        for p in self.procs:
            try:
                self.descendants |= {c.pid for c in psutil.Process(p.pid).children(recursive=True)}
            except psutil.NoSuchProcess:
                pass

    def stop(self):
        self.note_descendants()
        for p in self.procs:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        # What they started ends with them (a nanny's worker may take a moment more).
        alive = _wait_gone(self.descendants)
        for pid in alive:
            os.kill(pid, signal.SIGKILL)
        return alive


def _alive(pid):
    try:
        return psutil.Process(pid).status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def _wait_gone(pids):
    """Waits (up to TIMEOUT) for processes that need not be ours to end;
    returns those still running. A zombie has ended."""
    deadline = time.monotonic() + TIMEOUT
    left = [pid for pid in pids if _alive(pid)]
    while left and time.monotonic() < deadline:
        procs = []
        for pid in left:
            try:
                procs.append(psutil.Process(pid))
            except psutil.NoSuchProcess:
                pass
        psutil.wait_procs(procs, timeout=0.2)
        left = [pid for pid in left if _alive(pid)]
    return sorted(left)


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and three single-thread workers (each with its nanny),
    every one a process of its own on 127.0.0.1 with ports the system picks."""
    procs = Processes()
    logs = tmp_path / "cluster-logs"
    logs.mkdir()
    sched_file = tmp_path / "scheduler.json"
    try:
        with open(logs / "scheduler.log", "wb") as log:
            procs.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                         "0", "--no-dashboard", "--scheduler-file", str(sched_file)], log)
        workers = []
        for i in range(3):
            with open(logs / f"worker{i}.log", "wb") as log:
                workers.append(procs.start(
                    [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", str(sched_file),
                     "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard", "--name", f"w{i}",
                     "--local-directory", str(tmp_path / f"worker{i}"), "--death-timeout", str(TIMEOUT)], log))
        client = distributed.Client(scheduler_file=str(sched_file), timeout=TIMEOUT)
        try:
            client.wait_for_workers(3, timeout=TIMEOUT)
            address = client.scheduler.address
        finally:
            client.close()
        procs.note_descendants()
        yield {"address": address, "nannies": workers, "procs": procs, "logs": logs}
    finally:
        left = procs.stop()
    assert not left, f"processes still running after the cluster stopped: {left}"


def run_cli(*args, **kw):
    return subprocess.run([sys.executable, "-m", "nb57.batch", *map(str, args)], capture_output=True, text=True,
                          **kw)


def test_worker_killed_mid_run(tmp_path, tool, cluster):
    src, dst = tmp_path / "archive", tmp_path / "coded"
    inputs, corrupt = make_archive(src, 49)
    expected = reference(tool.exe, src, inputs, tmp_path / "ref")
    assert len(expected) == 49
    gate = Gate(tmp_path / "gate", tool.exe, free=15)
    command = [sys.executable, "-m", "nb57.batch", "encode", str(src), "-o", str(dst), "--scheduler",
               cluster["address"], "--tool", str(gate.exe), "--task-bytes", "0", "-q"]
    try:
        gate.close_gate()
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # Every worker is now inside a held run, the 15 before them done.
            held = gate.wait_held(3, proc)
            victim = held[0]
            worker = psutil.Process(victim["ppid"])
            nanny = worker.ppid()
            assert nanny in [p.pid for p in cluster["nannies"]]
            os.kill(victim["ppid"], signal.SIGKILL)
            os.kill(nanny, signal.SIGKILL)
            assert not _wait_gone([victim["ppid"], nanny])
            # The run the dead worker had started ends with it.
            assert not _wait_gone([victim["pid"]])
            gate.open_gate()
            out, err = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        assert proc.returncode == 2, err
        # Quiet: only the failure is reported.
        assert len(err.splitlines()) == 1, err
        [line] = err.splitlines()
        assert line.startswith(f"nb57.batch: failed: {corrupt}: nb57: {corrupt}: not an audio file that can be read")
        runs = gate.runs()
        # Every input run, the killed run again elsewhere (and any result
        # the dead worker held that the client had not taken yet).
        print(f"{len(runs)} runs of the tool for 50 inputs")
        assert sorted({i for r in runs for i in r["inputs"]}) == sorted(str(p) for p in inputs + [corrupt])
        assert victim["inputs"] in [r["inputs"] for r in runs if r["pid"] != victim["pid"]]

        # Every output complete, the tool's own bytes, nothing else left behind.
        assert tree(dst) == {p.with_suffix(".n57"): b for p, b in expected.items()}
        lines = read_manifest(dst / batch.MANIFEST_NAME)
        assert sorted(r["input"] for r in lines) == sorted(str(p) for p in inputs + [corrupt])
        by_input = {r["input"]: r for r in lines}
        bad = by_input.pop(str(corrupt))
        assert bad["status"] == "failed" and "not an audio file" in bad["error"] and bad["output"] is None
        for path in inputs:
            r = by_input[str(path)]
            out_path = pathlib.Path(r["output"])
            assert r["status"] == "done" and r["error"] is None
            assert out_path == dst / path.relative_to(src).with_suffix(".n57")
            assert r["output_sha256"] == sha(out_path) and r["sha256"] == sha(path)
            assert r["size"] == path.stat().st_size
            assert r["frames"] == out_path.stat().st_size // 7
            assert r["seconds"] == pytest.approx(r["frames"] * 0.0225)

        # A rerun with the same manifest does no work but the failed input again.
        stamps = {p: (p.stat().st_ino, p.stat().st_mtime_ns) for p in dst.rglob("*.n57")}
        before = len(runs)
        rerun = run_cli(*command[3:])
        assert rerun.returncode == 2, rerun.stderr
        assert [r["inputs"] for r in gate.runs()[before:]] == [[str(corrupt)]]
        added = read_manifest(dst / batch.MANIFEST_NAME)[len(lines):]
        assert [dict(r, finished=None) for r in added] == [dict(bad, finished=None)]
        assert {p: (p.stat().st_ino, p.stat().st_mtime_ns) for p in dst.rglob("*.n57")} == stamps

        # What no longer checks out is done again: an output removed, one
        # changed, and a manifest whose last line was torn.
        gone, changed = inputs[7], inputs[30]
        gone_out = dst / gone.relative_to(src).with_suffix(".n57")
        changed_out = dst / changed.relative_to(src).with_suffix(".n57")
        gone_out.unlink()
        data = bytearray(changed_out.read_bytes())
        data[3] ^= 0x40
        changed_out.write_bytes(bytes(data))
        corrupt.unlink()
        with open(dst / batch.MANIFEST_NAME, "a") as m:
            m.write('{"input": "/half a li')
        before = len(gate.runs())
        third = run_cli(*command[3:])
        assert third.returncode == 0, third.stderr
        assert sorted(r["inputs"][0] for r in gate.runs()[before:]) == sorted([str(gone), str(changed)])
        assert tree(dst) == {p.with_suffix(".n57"): b for p, b in expected.items()}
        final = read_manifest(dst / batch.MANIFEST_NAME)  # the torn line is gone: every line parses
        assert sorted(r["input"] for r in final[-2:]) == sorted([str(gone), str(changed)])
        assert all(r["status"] == "done" for r in final[-2:])
    finally:
        gate.close()


@pytest.fixture(scope="module")
def local_cluster():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_small_files_share_tasks(tmp_path, tool, local_cluster):
    src, dst = tmp_path / "archive", tmp_path / "coded"
    inputs, corrupt = make_archive(src, 24)
    corrupt.unlink()
    # A name that reads as one of the tool's options.
    odd = src / "a" / "-n.wav"
    shutil.copyfile(inputs[0], odd)
    inputs.append(odd)
    expected = reference(tool.exe, src, inputs, tmp_path / "ref")
    summary = batch.run("encode", [src], dst, client=local_cluster, tool=tool.exe, quiet=True)
    assert summary.ok and summary.done == len(inputs) == summary.files
    # 2 threads, at least 4 tasks each, and fewer tasks than files.
    assert 8 <= summary.tasks < len(inputs)
    assert tree(dst) == {p.with_suffix(".n57"): b for p, b in expected.items()}


def test_decode_options_and_progress_line(tmp_path, tool, local_cluster):
    src = tmp_path / "archive"
    inputs, corrupt = make_archive(src, 6)
    corrupt.unlink()
    coded = tmp_path / "coded"
    reference(tool.exe, src, inputs, coded)
    coded_inputs = sorted(coded.rglob("*.n57"))
    options = ["-t", "au", "--rate", "16000", "--warp", "1.5", "--comfort-noise", "3:2", "--comfort-noise", "9:1"]
    expected = reference(tool.exe, coded, coded_inputs, tmp_path / "ref", "decode", options)
    assert len(expected) == 6
    dst = tmp_path / "decoded"
    # On a terminal: the progress line, then the summary.
    leader, follower = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-m", "nb57.batch", "decode", str(coded), "-o", str(dst),
                             "--scheduler", local_cluster.scheduler.address, "--tool", tool.exe, *options],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    text = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        text += chunk
    os.close(leader)
    assert proc.wait(timeout=TIMEOUT) == 0
    text = text.decode()
    assert "\r\x1b[Knb57.batch: 6/6 files, " in text and "0 failed" in text
    assert "nb57.batch: 6 files: 6 done" in text.splitlines()[-1]
    assert tree(dst) == expected
    r = read_manifest(dst / batch.MANIFEST_NAME)[0]
    assert r["mode"] == "decode"
    assert r["options"] == ["--type", "au", "--rate", "16000", "--warp", "1.5", "--comfort-noise", "3:2",
                            "--comfort-noise", "9:1"]
    assert r["frames"] == pathlib.Path(r["input"]).stat().st_size // 7


@pytest.mark.parametrize("case", ["bad option", "no tool"])
def test_usage_errors_stop_the_batch(tmp_path, tool, case):
    src = tmp_path / "archive"
    inputs, corrupt = make_archive(src, 4)
    corrupt.unlink()
    dst = tmp_path / "decoded"
    if case == "bad option":
        args, message = ["--tool", tool.exe, "--warp", "9"], "--warp 9: the warp factor must be a number from 0.2 to 5.0"
    else:
        args, message = ["--tool", tmp_path / "nb57"], f"{tmp_path / 'nb57'} on worker"
    # On a local cluster of its own.
    result = run_cli("decode", src, "-o", dst, "--ext", "wav", "--workers", "1", *args, "-q")
    assert result.returncode == 1
    assert result.stderr.startswith("nb57.batch: ") and message in result.stderr
    assert (dst / batch.MANIFEST_NAME).read_text() == ""
    assert tree(dst) == {}


def test_collect_layout_and_collisions(tmp_path):
    (tmp_path / "in" / "x").mkdir(parents=True)
    (tmp_path / "in" / ".hidden").mkdir()
    for name in ["in/a.wav", "in/x/b.FLAC", "in/x/notes.txt", "in/.c.wav", "in/.hidden/d.wav", "e.raw",
                 "in/x/a.wav"]:
        (tmp_path / name).write_bytes(b"1234")
    items = batch.collect([tmp_path / "in", tmp_path / "e.raw", tmp_path / "in" / "a.wav"], tmp_path / "out",
                          "encode")
    assert [(i.input, i.outdir, i.stem, i.size) for i in items] == [
        (str(tmp_path / "in/a.wav"), str(tmp_path / "out"), "a", 4),
        (str(tmp_path / "in/x/a.wav"), str(tmp_path / "out/x"), "a", 4),
        (str(tmp_path / "in/x/b.FLAC"), str(tmp_path / "out/x"), "b", 4),
        (str(tmp_path / "e.raw"), str(tmp_path / "out"), "e", 4),
    ]
    list_file = tmp_path / "list"
    list_file.write_text(f"{tmp_path / 'in/a.wav'}\n\n{tmp_path / 'in/x/a.wav'}\n")
    with pytest.raises(batch.BatchError, match="two inputs would both be written to"):
        batch.collect([], tmp_path / "out", "encode", files_from=list_file)
    (tmp_path / "in" / "a.n57").write_bytes(b"1234567")
    assert [i.stem for i in batch.collect([tmp_path / "in"], tmp_path / "out", "decode")] == ["a"]


@pytest.mark.parametrize("sizes, task_bytes, threads, groups", [
    ([10] * 8, 0, 1, [[10]] * 8),  # one file a task
    # By bytes, then shares of what is left: ceil(left / 2) down to 20 // 4.
    ([10] * 8, 20, 1, [[10, 10]] * 3 + [[10], [10]]),
    ([10] * 8, 1000, 4, [[10]] * 8),  # a small batch: 4 tasks a thread
    ([0] * 8, 20, 2, [[0]] * 8),  # sizes unknown: by count
    ([10] * 100, 30, 1, [[10, 10, 10]] * 32 + [[10, 10], [10], [10]]),
    ([50, 1, 1, 1, 60], 40, 1, [[50], [1, 1, 1], [60]]),  # large files alone
])
def test_plan(sizes, task_bytes, threads, groups):
    items = [batch.Item(f"/f{i}", "/o", f"f{i}", s) for i, s in enumerate(sizes)]
    got = batch.plan(items, task_bytes, threads)
    assert [[it.size for it in g] for g in got] == groups
    assert [it for g in got for it in g] == items


def test_manifest_torn_and_damaged_lines(tmp_path):
    path = tmp_path / "m.jsonl"
    good = json.dumps({"input": "/a", "status": "done"})
    path.write_text(good + "\n" + '{"input": "/b", "sta')
    m = batch.Manifest(str(path))
    assert list(m.records) == ["/a"]
    # One batch at a time.
    with pytest.raises(batch.BatchError, match="another batch"):
        batch.Manifest(str(path))
    m.append([{"input": "/b", "status": "failed"}])
    m.close()
    assert path.read_text() == good + "\n" + '{"input":"/b","status":"failed"}\n'
    path.write_text(good + "\nnot json\n" + good + "\n")
    with pytest.raises(batch.BatchError, match="line 2 is not a manifest record"):
        batch.Manifest(str(path))


def test_a_bad_file_fails_alone_within_its_task(tmp_path, tool):
    """The worker's side on its own: one run of the tool for the group, the
    failed file run again alone for its reason, the others renamed into place."""
    src = tmp_path / "archive"
    inputs, corrupt = make_archive(src, 4)
    group = [inputs[0], corrupt, inputs[3], tmp_path / "missing.wav"]
    out = tmp_path / "out"
    items = [batch.Item(str(p), str(out), p.stem, p.stat().st_size if p.exists() else 0) for p in group]
    job = {"mode": "encode", "options": [], "tool": tool.exe, "tag": "t", "items": [tuple(vars(i).values())
                                                                                     for i in items]}
    result = batch.transcode_group(job)
    records = result["records"]
    assert [r["status"] for r in records] == ["done", "failed", "done", "failed"]
    assert "not an audio file" in records[1]["error"] and str(corrupt) in records[1]["error"]
    assert str(group[3]) in records[3]["error"]
    expected = reference(tool.exe, src, [inputs[0], inputs[3]], tmp_path / "ref")
    assert tree(out) == {pathlib.Path(p.name): b for p, b in expected.items()}
    assert result["tool_seconds"] > 0 and result["task_seconds"] >= result["tool_seconds"]

    with pytest.raises(batch.BatchError, match="not an executable program"):
        batch.transcode_group(dict(job, tool=str(tmp_path / "no-such-tool")))
