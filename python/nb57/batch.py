# SPDX-License-Identifier: Apache-2.0
"""Transcoding a whole archive on a Dask cluster, resumably.

    python3 -m nb57.batch encode|decode SRC... -o DST [--scheduler tcp://HOST:PORT | --workers N]
                         [--manifest FILE] [--files-from FILE] [--tool PATH] [-q] [the tool's options]

Each input (a file, every audio or .n57 file under a folder, or the lines of
--files-from) is turned into one output under DST: DST/STEM.EXT for a file
named directly, as `nb57 encode -o DST` writes it, and DST/<its path below
SRC>/STEM.EXT for a file found under a folder SRC. Inputs are grouped into
Dask tasks of about --task-bytes each (small files share a task, so that the
cost of a task stays a small part of its work); every task runs the
installed `nb57` tool on its files, so that every output is the tool's own
bytes. The tool writes into a fresh folder beside the output, and each
finished file is renamed into place from there: a killed task leaves no
partial output, and a rerun of a task lost with its worker removes what that
attempt left.

Only this client writes the manifest (DST/nb57-batch.jsonl unless
--manifest), one JSON line per input as its task ends, flushed as it goes.
A rerun with the same manifest checks what it lists as done (the input's
size and SHA-256 unchanged, the output there with its SHA-256), skips it,
and does the rest; a torn last line, left by a client killed mid-write, is
dropped. The last line for an input is its state. Exit status: 0 when every
input is done, 2 when any failed (each is listed with its reason), 1 for a
usage error.
"""

import argparse
import dataclasses
import datetime
import fcntl
import hashlib
import json
import logging
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

from . import FRAME_BYTES, FRAME_SAMPLES, SAMPLE_RATE

__all__ = ["BatchError", "Summary", "run", "main", "MANIFEST_NAME"]

MANIFEST_NAME = "nb57-batch.jsonl"
# What a folder walk picks up, by extension (--ext replaces it).
AUDIO_EXTENSIONS = ("wav", "wave", "flac", "aif", "aiff", "aifc", "au", "snd", "caf", "ogg", "oga", "opus",
                    "mp3", "w64", "rf64", "voc", "raw", "pcm")
CODED_EXTENSIONS = ("n57",)
# Input bytes per task when --task-bytes is not given: about a second of
# the tool's work on one core (16-bit 8 kHz audio encodes at over 20 MB/s;
# .n57 decodes at over 1 MB/s), against some 10-20 ms of what a task costs
# besides (the scheduler's round trip, starting the tool, hashing).
DEFAULT_TASK_BYTES = {"encode": 32 << 20, "decode": 1 << 20}
# At least this many tasks per worker thread, so that the work spreads
# evenly and the progress line moves; small batches get smaller tasks.
TASKS_PER_THREAD = 4
# Longest argument list handed to one run of the tool.
MAX_ARG_BYTES = 128 << 10
TEMP_PREFIX = ".nb57-batch-"


class BatchError(Exception):
    """A usage error or a failure of the batch as a whole (not of one file)."""


class ToolUsageError(Exception):
    """The tool refused its command line: the same for every file, so the batch stops."""


@dataclasses.dataclass
class Summary:
    """What a batch did."""

    files: int = 0  # inputs in this run
    done: int = 0  # transcoded now
    verified: int = 0  # found done in the manifest and checked
    failed: list = dataclasses.field(default_factory=list)  # (input, reason)
    seconds: float = 0.0  # audio, done and verified (frames x 22.5 ms)
    wall: float = 0.0  # seconds from the first task to the last result
    tasks: int = 0  # transcoding tasks run
    tool_seconds: float = 0.0  # wall time of the tool's runs, summed over tasks
    task_seconds: float = 0.0  # wall time of the tasks on their workers, summed
    threads: int = 0  # worker threads when the work started

    @property
    def ok(self):
        return not self.failed


# ---------------------------------------------------------------- inputs


@dataclasses.dataclass(frozen=True)
class Item:
    input: str  # absolute path
    outdir: str  # absolute path of the folder its output goes into
    stem: str  # the output's name without the tool's extension
    size: int = 0


def _wanted(name, exts):
    return not name.startswith(".") and name.rpartition(".")[2].lower() in exts and "." in name


def collect(sources, output_dir, mode, files_from=None, exts=None):
    """The inputs and where their outputs go, in a stable order. Raises
    BatchError when two inputs would be written to the same name, or an
    output would replace its input."""
    exts = {e.lower().lstrip(".") for e in (exts or (AUDIO_EXTENSIONS if mode == "encode" else CODED_EXTENSIONS))}
    output_dir = os.path.abspath(output_dir)
    named = list(sources)
    if files_from is not None:
        stream = sys.stdin if files_from == "-" else open(files_from, encoding="utf-8", errors="surrogateescape")
        try:
            named += [line.rstrip("\n") for line in stream if line.strip()]
        finally:
            if stream is not sys.stdin:
                stream.close()
    items = []
    for src in named:
        src = os.path.abspath(src)
        if os.path.isdir(src):
            for dirpath, dirnames, filenames in os.walk(src):
                dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
                rel = os.path.relpath(dirpath, src)
                outdir = os.path.normpath(os.path.join(output_dir, rel))
                for name in sorted(filenames):
                    if _wanted(name, exts):
                        items.append((os.path.join(dirpath, name), outdir))
        else:
            # A file named directly (it may be missing or unreadable: its
            # task records why).
            items.append((src, output_dir))
    seen_inputs = set()
    targets = {}
    result = []
    for path, outdir in items:
        if path in seen_inputs:
            continue
        seen_inputs.add(path)
        stem = pathlib.PurePath(path).stem
        key = (outdir, stem)
        if key in targets:
            raise BatchError(f"two inputs would both be written to {os.path.join(outdir, stem)}.*: "
                             f"{targets[key]} and {path}")
        targets[key] = path
        try:
            size = os.stat(path).st_size
        except OSError:
            size = 0
        result.append(Item(path, outdir, stem, size))
    return result


def plan(items, task_bytes, threads):
    """Consecutive inputs in groups, for tasks handed out in this order as
    worker threads come free: groups of at most task_bytes (fewer bytes
    when that would give fewer than TASKS_PER_THREAD tasks per thread), and
    towards the end each a share of what is left, down to a quarter of the
    largest, so that the threads finish together; task_bytes 0 gives one
    input per task. A file larger than its group's share is a task alone."""
    if task_bytes <= 0 or not items:
        return [[it] for it in items]
    threads = max(1, threads)
    weights = [it.size for it in items]
    total = sum(weights)
    if total == 0:
        weights, total = [1] * len(items), len(items)
    cap = max(1, min(task_bytes, -(-total // (TASKS_PER_THREAD * threads))))
    least = max(1, cap // 4)
    groups, group, size, left = [], [], 0, total
    share = cap
    for it, w in zip(items, weights):
        if group and size + w > share:
            groups.append(group)
            group, size = [], 0
        if not group:
            share = min(cap, max(least, -(-left // (2 * threads))))
        group.append(it)
        size += w
        left -= w
    if group:
        groups.append(group)
    return groups


# ---------------------------------------------------------------- the manifest


class Manifest:
    """The JSON-lines record of a batch. Opened by one client at a time
    (an exclusive lock); a torn last line is cut off before anything is
    appended."""

    def __init__(self, path):
        self.path = path
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.file = open(path, "a+b")
        try:
            fcntl.flock(self.file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self.file.close()
            raise BatchError(f"{path}: another batch is using this manifest") from None
        self.records = {}
        self._load()

    def _load(self):
        self.file.seek(0)
        data = self.file.read()
        lines = data.split(b"\n")
        # Everything after the last newline is a torn line (or nothing).
        keep = len(data) - len(lines[-1])
        complete = lines[:-1]
        for number, line in enumerate(complete, 1):
            if not line.strip():
                continue
            try:
                record = json.loads(line)
                if not isinstance(record, dict) or "input" not in record:
                    raise ValueError("not a record")
            except ValueError:
                if number == len(complete):
                    keep -= len(line) + 1  # a torn last line that got its newline: dropped too
                    break
                raise BatchError(f"{self.path}: line {number} is not a manifest record; "
                                 "repair or remove it, then rerun") from None
            self.records[record["input"]] = record
        if keep != len(data):
            self.file.truncate(keep)
        self.file.seek(0, os.SEEK_END)

    def append(self, records):
        if not records:
            return
        text = "".join(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n" for r in records)
        self.file.write(text.encode("utf-8", "surrogateescape"))
        self.file.flush()
        os.fsync(self.file.fileno())
        for r in records:
            self.records[r["input"]] = r

    def close(self):
        self.file.close()


# ---------------------------------------------------------------- on the workers


def _hash(path):
    """(SHA-256 in hex, size in bytes) of a file, read once."""
    with open(path, "rb") as f:
        if hasattr(hashlib, "file_digest"):  # Python 3.11
            h = hashlib.file_digest(f, "sha256")
        else:
            h = hashlib.sha256()
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        return h.hexdigest(), os.fstat(f.fileno()).st_size


def _sha256(path):
    return _hash(path)[0]


def _tool_path(tool):
    """The tool on this worker: the path given, else $NB57_TOOL, else nb57 on PATH."""
    exe = tool or os.environ.get("NB57_TOOL") or shutil.which("nb57")
    if not exe:
        raise BatchError(f"no nb57 tool on worker {os.uname().nodename}: install it, or give --tool or $NB57_TOOL")
    if not os.access(exe, os.X_OK):
        raise BatchError(f"{exe} on worker {os.uname().nodename} is not an executable program")
    return exe


def _launcher():
    # The tool is ended (SIGTERM, on which it removes its temporaries) when
    # the worker running it dies, so that no run outlives a killed worker.
    if sys.platform.startswith("linux") and shutil.which("setpriv"):
        return ["setpriv", "--pdeathsig", "TERM", "--"]
    return []


def _tool_run(argv):
    # An argument list, never a shell; every input follows "--" and is an
    # absolute path, so none can be taken for an option.
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          check=False)


def _reason(proc):
    text = proc.stderr.decode("utf-8", "replace").strip()
    if proc.returncode < 0:
        text = (text + "; " if text else "") + f"nb57 ended by signal {-proc.returncode}"
    return " / ".join(line.strip() for line in text.splitlines() if line.strip()) or \
        f"nb57 exited with status {proc.returncode} and wrote nothing"


def _chunks(items):
    """Runs of items with the same output folder, each within MAX_ARG_BYTES of arguments."""
    chunk, outdir, length = [], None, 0
    for it in items:
        n = len(os.fsencode(it.input)) + 1
        if chunk and (it.outdir != outdir or length + n > MAX_ARG_BYTES):
            yield outdir, chunk
            chunk, length = [], 0
        chunk.append(it)
        outdir = it.outdir
        length += n
    if chunk:
        yield outdir, chunk


def _remove_stale(outdir, tag):
    # What an earlier attempt at this same task left when its worker died.
    prefix = f"{TEMP_PREFIX}{tag}-"
    try:
        names = os.listdir(outdir)
    except OSError:
        return
    for name in names:
        if name.startswith(prefix):
            shutil.rmtree(os.path.join(outdir, name), ignore_errors=True)


def _record(mode, options, it, output, output_sha, frames, status, error):
    return {
        "input": it.input,
        "size": it.size,
        "sha256": None,
        "output": output,
        "output_sha256": output_sha,
        "frames": frames,
        "seconds": frames * FRAME_SAMPLES / SAMPLE_RATE if frames is not None else None,
        "status": status,
        "error": error,
        "mode": mode,
        "options": list(options),
    }


def _produced(folder):
    """The tool's outputs in folder by stem (not a temporary of a run that crashed)."""
    return {pathlib.PurePath(n).stem: n for n in os.listdir(folder)
            if not (n.startswith(".") and ".nb57-" in n)}


def transcode_group(job):
    """One task: runs the tool on the job's inputs and renames each output
    into place. Returns the manifest records and the time spent."""
    started = time.perf_counter()
    mode, options, tag = job["mode"], job["options"], job["tag"]
    exe = _tool_path(job["tool"])
    base = _launcher() + [exe, mode, "-q", *options]
    records, tool_seconds = [], 0.0
    for outdir, chunk in _chunks([Item(*it) for it in job["items"]]):
        os.makedirs(outdir, exist_ok=True)
        _remove_stale(outdir, tag)
        tmp = tempfile.mkdtemp(prefix=f"{TEMP_PREFIX}{tag}-", dir=outdir)
        try:
            t0 = time.perf_counter()
            proc = _tool_run(base + ["-o", tmp, "--"] + [it.input for it in chunk])
            tool_seconds += time.perf_counter() - t0
            if proc.returncode == 1:
                raise ToolUsageError(_reason(proc))
            produced = _produced(tmp)
            for it in chunk:
                name = produced.get(it.stem)
                error = None
                if name is None and len(chunk) == 1:
                    error = _reason(proc)
                elif name is None:
                    # Run it alone to learn why, with its own message.
                    t0 = time.perf_counter()
                    single = _tool_run(base + ["-o", tmp, "--", it.input])
                    tool_seconds += time.perf_counter() - t0
                    if single.returncode == 1:
                        raise ToolUsageError(_reason(single))
                    name = _produced(tmp).get(it.stem)
                    if name is None or single.returncode != 0:
                        error = _reason(single if single.returncode != 0 else proc)
                        name = None
                if error is not None:
                    records.append(_record(mode, options, it, None, None, None, "failed", error))
                    continue
                temp_out = os.path.join(tmp, name)
                final = os.path.join(outdir, name)
                if final == it.input:
                    records.append(_record(mode, options, it, None, None, None, "failed",
                                           "the output would replace the input"))
                    continue
                try:
                    sha, size = _hash(it.input)
                    out_sha, out_size = _hash(temp_out)
                    frames = (out_size if mode == "encode" else size) // FRAME_BYTES
                    rec = _record(mode, options, it, final, out_sha, frames, "done", None)
                    rec["size"], rec["sha256"] = size, sha
                    os.replace(temp_out, final)
                except OSError as e:
                    rec = _record(mode, options, it, None, None, None, "failed", f"{e.filename}: {e.strerror}")
                records.append(rec)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return {"records": records, "tool_seconds": tool_seconds, "task_seconds": time.perf_counter() - started}


def verify_group(entries):
    """One task: for each (input, size, sha256, output, output_sha256),
    None when both files are as the manifest says, else why not."""
    out = []
    for inp, size, sha, output, output_sha in entries:
        try:
            if os.stat(inp).st_size != size or _sha256(inp) != sha:
                out.append("the input changed")
            elif _sha256(output) != output_sha:
                out.append("the output changed")
            else:
                out.append(None)
        except OSError as e:
            out.append(f"{e.filename}: {e.strerror}")
    return out


# ---------------------------------------------------------------- the client


class _Progress:
    def __init__(self, stream, total, quiet):
        self.stream = stream
        self.total = total
        self.live = not quiet and hasattr(stream, "isatty") and stream.isatty()
        self.last = 0.0
        self.start = time.monotonic()

    def show(self, s, force=False):
        if not self.live:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.1:
            return
        self.last = now
        finished = s.done + s.verified + len(s.failed)
        rate = s.done / (now - self.start) if now > self.start else 0.0
        line = (f"nb57.batch: {finished}/{self.total} files, {s.seconds / 3600:.2f} h of audio, "
                f"{rate:.1f} files/s, {len(s.failed)} failed")
        self.stream.write("\r\033[K" + line)
        self.stream.flush()

    def clear(self):
        if self.live:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _connect(scheduler, workers):
    from distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler), None
    cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _threads(client):
    workers = client.scheduler_info().get("workers", {})
    return max(1, sum(w.get("nthreads", 1) for w in workers.values()))


def _matches(record, mode, options, it):
    out = record.get("output")
    return (record.get("status") == "done" and record.get("mode") == mode and record.get("options") == list(options)
            and isinstance(out, str) and os.path.dirname(out) == it.outdir
            and pathlib.PurePath(out).stem == it.stem and record.get("size") == it.size
            and os.path.isfile(out))


def run(mode, sources, output_dir, options=(), *, files_from=None, exts=None, scheduler=None, workers=None,
        client=None, manifest=None, tool=None, task_bytes=None, quiet=False, stream=None):
    """Transcodes `sources` into `output_dir` on a Dask cluster: `client` (a
    distributed.Client), else the scheduler at `scheduler`, else a local
    cluster of `workers` processes. `options` are the tool's own (a list of
    arguments for `nb57 encode` or `nb57 decode`). Returns a Summary; raises
    BatchError for a usage error or when the batch cannot go on."""
    if mode not in ("encode", "decode"):
        raise BatchError(f"unknown mode {mode!r}: encode or decode")
    stream = stream if stream is not None else sys.stderr
    options = [str(o) for o in options]
    items = collect(sources, output_dir, mode, files_from, exts)
    if not items:
        raise BatchError("no inputs (files, folders or --files-from)")
    manifest_path = manifest or os.path.join(os.path.abspath(output_dir), MANIFEST_NAME)
    log = Manifest(manifest_path)
    summary = Summary(files=len(items))
    progress = _Progress(stream, len(items), quiet)
    owned = None
    try:
        if client is None:
            client, owned = _connect(scheduler, workers)
            own_client = client
        else:
            own_client = None
        try:
            _run(client, log, mode, options, items, tool, task_bytes, summary, progress)
        finally:
            if own_client is not None:
                own_client.close()
            if owned is not None:
                owned.close()
    finally:
        progress.clear()
        log.close()
    if not quiet:
        _print_summary(stream, summary, manifest_path)
    for inp, reason in summary.failed:
        stream.write(f"nb57.batch: failed: {inp}: {reason}\n")
    stream.flush()
    return summary


def _run(client, log, mode, options, items, tool, task_bytes, summary, progress):
    from distributed import as_completed

    run_id = uuid.uuid4().hex[:12]
    summary.threads = _threads(client)
    # Every worker there now has the tool (others that join later are
    # checked by their first task).
    try:
        client.run(_tool_path, tool)
    except BatchError:
        raise
    except Exception as e:
        raise BatchError(f"the workers cannot run the batch: {type(e).__name__}: {e}") from None
    # What the manifest lists as done is checked on the workers (the
    # archive is where they are) and skipped when it holds.
    todo, check = [], []
    for it in items:
        rec = log.records.get(it.input)
        (check if rec is not None and _matches(rec, mode, options, it) else todo).append(it)
    if check:
        # Hashing is some ten times faster than transcoding the same files.
        groups = plan(check, DEFAULT_TASK_BYTES[mode] * 4, summary.threads)
        futures = [client.submit(verify_group,
                                 [(it.input, it.size, log.records[it.input]["sha256"], log.records[it.input]["output"],
                                   log.records[it.input]["output_sha256"]) for it in g],
                                 key=f"nb57-verify-{run_id}-{i}", pure=False)
                   for i, g in enumerate(groups)]
        future_group = {f.key: g for f, g in zip(futures, groups)}
        for future in as_completed(futures):
            g = future_group[future.key]
            for it, problem in zip(g, future.result()):
                if problem is None:
                    summary.verified += 1
                    summary.seconds += log.records[it.input].get("seconds") or 0.0
                else:
                    todo.append(it)
            progress.show(summary)
    if not todo:
        return
    order = {it.input: i for i, it in enumerate(items)}
    todo.sort(key=lambda it: order[it.input])
    size = DEFAULT_TASK_BYTES[mode] if task_bytes is None else task_bytes
    groups = plan(todo, size, summary.threads)
    start = time.perf_counter()
    futures = []
    for i, g in enumerate(groups):
        tag = hashlib.sha1("\0".join(it.input for it in g).encode("utf-8", "surrogateescape")).hexdigest()[:16]
        job = {"mode": mode, "options": options, "tool": tool, "tag": tag,
               "items": [dataclasses.astuple(it) for it in g]}
        futures.append(client.submit(transcode_group, job, key=f"nb57-{mode}-{run_id}-{i}", pure=False))
    future_group = {f.key: g for f, g in zip(futures, groups)}
    summary.tasks = len(futures)
    pending = as_completed(futures)
    # The client holds no future but the ones still to come: a result
    # already taken is forgotten by the cluster, so that it is not
    # computed again when the worker that holds it dies.
    waiting = {f.key: f for f in futures}
    del futures
    try:
        for future in pending:
            g = future_group.pop(future.key)
            del waiting[future.key]
            try:
                result = future.result()
            except (BatchError, ToolUsageError) as e:
                raise BatchError(str(e)) from None
            except Exception as e:  # the task itself was lost (e.g. it killed its workers too often)
                records = [_record(mode, options, it, None, None, None, "failed",
                                   f"task {future.key}: {type(e).__name__}: {e}") for it in g]
                result = {"records": records, "tool_seconds": 0.0, "task_seconds": 0.0}
            stamp = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")
            for r in result["records"]:
                r["finished"] = stamp
            log.append(result["records"])
            summary.tool_seconds += result["tool_seconds"]
            summary.task_seconds += result["task_seconds"]
            for r in result["records"]:
                if r["status"] == "done":
                    summary.done += 1
                    summary.seconds += r["seconds"]
                else:
                    summary.failed.append((r["input"], r["error"]))
            future.release()
            del future
            progress.show(summary)
    except BaseException:
        client.cancel(list(waiting.values()))
        raise
    summary.wall = time.perf_counter() - start
    progress.show(summary, force=True)


def _print_summary(stream, s, manifest_path):
    rate = f" in {s.wall:.1f} s ({s.done / s.wall:.1f} files/s)" if s.done and s.wall > 0 else ""
    stream.write(f"nb57.batch: {s.files} files: {s.done} done{rate}, {s.verified} already done and verified, "
                 f"{len(s.failed)} failed; {s.seconds / 3600:.3f} h of audio; manifest {manifest_path}\n")


# ---------------------------------------------------------------- the command


def _parser():
    ap = argparse.ArgumentParser(
        prog="python3 -m nb57.batch",
        description="Encode or decode a whole archive with the nb57 tool on a Dask cluster, resumably.",
        epilog="Exit status: 0 every input done, 1 usage error, 2 some inputs failed (see the manifest).")
    sub = ap.add_subparsers(dest="mode", required=True, metavar="encode|decode")
    for mode in ("encode", "decode"):
        p = sub.add_parser(mode, help=f"run nb57 {mode} on every input")
        p.add_argument("sources", nargs="*", metavar="SRC", help="files, or folders to walk")
        p.add_argument("-o", "--output-dir", required=True, metavar="DST")
        where = p.add_mutually_exclusive_group()
        where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="a running Dask scheduler")
        where.add_argument("--workers", type=int, metavar="N", help="local worker processes (default: one per core)")
        p.add_argument("--manifest", metavar="FILE", help=f"the manifest (default DST/{MANIFEST_NAME})")
        p.add_argument("--files-from", metavar="FILE", help="more inputs, one path a line (- for standard input)")
        p.add_argument("--ext", metavar="LIST",
                       help="comma-separated extensions a folder walk takes (default: "
                            + ",".join(AUDIO_EXTENSIONS if mode == "encode" else CODED_EXTENSIONS) + ")")
        p.add_argument("--tool", metavar="PATH", help="the nb57 tool on the workers (default: $NB57_TOOL, else PATH)")
        p.add_argument("--task-bytes", type=int, metavar="N",
                       help=f"input bytes per task (default {DEFAULT_TASK_BYTES[mode]}; 0: one file per task)")
        p.add_argument("-q", "--quiet", action="store_true", help="no progress line or summary")
        tool = p.add_argument_group(f"the tool's options, passed on to nb57 {mode} (see nb57 {mode} --help)")
        tool.add_argument("--raw", action="store_true",
                          help="headerless 16-bit 8 kHz input" if mode == "encode" else "headerless 16-bit output")
        tool.add_argument("--plugin", metavar="PATH", help="the plug-in the tool loads")
        if mode == "decode":
            tool.add_argument("-t", "--type", metavar="TYPE", help="output format (wav, flac, ogg, au, raw, ...)")
            tool.add_argument("--force", action="store_true", help="decode input that does not look like coded speech")
            tool.add_argument("--bit-errors", metavar="RATE[:SEED]", help="channel simulation: bit errors")
            tool.add_argument("--frame-loss", metavar="RATE[:SEED]", help="channel simulation: lost frames")
            tool.add_argument("--rate", metavar="HZ", help="resample the output to HZ")
            tool.add_argument("--warp", metavar="F", help="time warp factor, 0.2 to 5.0")
            tool.add_argument("--comfort-noise", action="append", metavar="AT:COUNT", default=[],
                              help="comfort-noise frames from output frame AT (repeatable)")
    return ap


def tool_options(args):
    """The parsed tool options as the tool's own arguments."""
    opts = []
    for flag in ("raw", "force"):
        if getattr(args, flag, False):
            opts.append("--" + flag)
    for name in ("plugin", "type", "bit_errors", "frame_loss", "rate", "warp"):
        value = getattr(args, name, None)
        if value is not None:
            opts += ["--" + name.replace("_", "-"), value]
    for spec in getattr(args, "comfort_noise", []):
        opts += ["--comfort-noise", spec]
    return opts


def main(argv=None):
    args = _parser().parse_args(argv)
    # Dask's own notes (a result fetched again from a worker that died, a
    # slow event loop) are what it recovers from by itself: the batch
    # reports what matters, failures, itself.
    # Importing distributed configures its loggers (to WARNING): quieten
    # them after that, or its first notes come through anyway.
    try:
        import distributed  # noqa: F401
    except ImportError:
        pass
    logging.getLogger("distributed").setLevel(logging.ERROR)
    for name in ("distributed.client", "distributed.worker", "distributed.scheduler", "distributed.nanny"):
        logging.getLogger(name).setLevel(logging.ERROR)
    if args.workers is not None and args.workers < 1:
        print("nb57.batch: --workers must be at least 1", file=sys.stderr)
        return 1
    try:
        summary = run(args.mode, args.sources, args.output_dir, tool_options(args), files_from=args.files_from,
                      exts=args.ext.split(",") if args.ext else None, scheduler=args.scheduler,
                      workers=args.workers, manifest=args.manifest, tool=args.tool, task_bytes=args.task_bytes,
                      quiet=args.quiet)
    except BatchError as e:
        print(f"nb57.batch: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("nb57.batch: interrupted; rerun the same command to go on", file=sys.stderr)
        return 130
    return 0 if summary.ok else 2


if __name__ == "__main__":
    sys.exit(main())
