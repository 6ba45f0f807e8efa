#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""nb57.batch on a local Dask cluster against `nb57 encode -j N` on the same files.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/batch_cluster.py \\
        [--nb57 build/release/tools/nb57] [--files 1000] [--repeats 3] [--workers 1,2,4]

Writes --files WAV files of speech (the test fixtures, about 8 s each), then
for each N encodes them all with `nb57 encode -j N -o DIR` and with the
batch on N single-thread local workers (the cluster started beforehand; its
start-up is printed apart), in turns, --repeats times (once for the last
row), and prints the median of each: files per second, audio hours per CPU hour (user + system time of
every process involved: the tool's threads; the client and scheduler, the
workers and the tool runs they started), the batch's throughput against the
tool's (the median of each batch run against the tool run just before it),
and the cost of a task beyond the tool's own run: per task, the
worker-slot time not spent in the tool, N x wall - sum of the tool's runs,
divided by the tasks; the part of it inside the task (hashing, renaming,
the temporary folder); and the time outside the tool as a share of the
slot time (start-up of the tool, scheduling and the tail where some
workers have nothing left to do are the rest). One more row
runs one file per task (--task-bytes 0), the case the grouping avoids.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = [os.path.join(ROOT, "tests", "data", n) for n in ("speech_high.raw", "speech_low.raw")]


def self_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def tool_run(nb57, jobs, files, out):
    before = children_cpu()
    start = time.perf_counter()
    subprocess.run([nb57, "encode", "-q", "-j", str(jobs), "-o", out, "--", *files], check=True)
    return time.perf_counter() - start, children_cpu() - before


def worker_cpu(procs):
    total = 0.0
    for p in procs:
        t = p.cpu_times()
        total += t.user + t.system + t.children_user + t.children_system
    return total


def batch_run(batch, client, procs, nb57, files, out, task_bytes):
    before = self_cpu() + worker_cpu(procs)
    start = time.perf_counter()
    summary = batch.run("encode", files, out, client=client, tool=nb57, quiet=True, task_bytes=task_bytes)
    wall = time.perf_counter() - start
    assert summary.ok and summary.done == len(files), summary
    return wall, self_cpu() + worker_cpu(procs) - before, summary


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nb57", default=os.path.join(ROOT, "build", "release", "tools", "nb57"))
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--workers", default="1,2,4")
    args = ap.parse_args()
    if not os.access(args.nb57, os.X_OK):
        sys.exit(f"batch_cluster: {args.nb57} is missing; build with: make build")
    # Dask's start-up and shut-down notes, here and in the workers.
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    import psutil
    from distributed import Client, LocalCluster

    from nb57 import batch

    speech = b"".join(open(f, "rb").read() for f in FIXTURES)
    seconds = len(speech) / 2 / 8000
    counts = [int(n) for n in args.workers.split(",")]
    print(f"== nb57.batch on local workers against nb57 encode -j N: {args.files} WAV files of {seconds:.2f} s "
          f"({args.files * seconds / 3600:.2f} h of audio), median of {args.repeats}; "
          f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    print("| N | nb57 -j N files/s | audio h / CPU h | batch files/s | audio h / CPU h | batch / tool "
          "| tasks | per task, outside the tool | of which in the task | share of slot time |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    hours = args.files * seconds / 3600
    with tempfile.TemporaryDirectory(prefix="nb57-batch-bench-") as tmp:
        files = []
        for i in range(args.files):
            path = os.path.join(tmp, "in", f"f{i:05d}.wav")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with wave.open(path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(speech)
            files.append(path)
        run = 0
        rows = []
        for n in counts + [counts[-1]]:
            per_file = len(rows) == len(counts)
            t0 = time.perf_counter()
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0")
            client = Client(cluster)
            startup = time.perf_counter() - t0
            procs = [psutil.Process(pid) for pid in client.run(os.getpid).values()]
            tools, batches = [], []
            try:
                for _ in range(1 if per_file else args.repeats):
                    run += 1
                    tools.append(tool_run(args.nb57, n, files, os.path.join(tmp, f"tool{run}")))
                    run += 1
                    batches.append(batch_run(batch, client, procs, args.nb57, files, os.path.join(tmp, f"b{run}"),
                                             0 if per_file else None))
            finally:
                client.close()
                cluster.close()
            t_wall = statistics.median(w for w, _ in tools)
            t_cpu = statistics.median(c for _, c in tools)
            b_wall = statistics.median(w for w, _, _ in batches)
            b_cpu = statistics.median(c for _, c, _ in batches)
            # Each batch run against the tool's run just before it, so that
            # both see much the same load.
            ratio = statistics.median(t[0] / b[0] for t, b in zip(tools, batches))
            tasks = batches[0][2].tasks
            # Worker-slot time outside the tool, per task (median over runs).
            over = statistics.median((n * w - s.tool_seconds) / s.tasks for w, _, s in batches)
            inside = statistics.median((s.task_seconds - s.tool_seconds) / s.tasks for _, _, s in batches)
            share = statistics.median(1 - s.tool_seconds / (n * w) for w, _, s in batches)
            label = f"{n} (one file a task)" if per_file else str(n)
            print(f"| {label} | {args.files / t_wall:.0f} | {hours / (t_cpu / 3600):.0f} | {args.files / b_wall:.0f} "
                  f"| {hours / (b_cpu / 3600):.0f} | {ratio:.2f} | {tasks} | {over * 1000:.1f} ms "
                  f"| {inside * 1000:.1f} ms | {share * 100:.1f} % |")
            rows.append((n, startup))
            sys.stdout.flush()
    print("cluster start-up (not in the times above): " +
          ", ".join(f"{n} workers {s:.1f} s" for n, s in rows[:len(counts)]))


if __name__ == "__main__":
    main()
