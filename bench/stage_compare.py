#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Per-stage timings and cycles per frame of two trees, side by side.

    bench/stage_compare.py --before B1.json [B2.json ...] --now N1.json [N2.json ...]
                           [--cycles-before LOG ...] [--cycles-now LOG ...] [--markdown]

The JSON files are nb57_stage_bench runs (--benchmark_format=json) of an
older tree ("before") and of this one ("now"), made in turns by
scripts/run-bench.sh --compare; each benchmark's time is the median over
the runs of its per-iteration real time. The optional logs are nb57_cycles
outputs of the two trees (their "cycles per frame:" lines, medians again).
Prints, per stage, before, now and now / before (below 1: faster now).
"""
import argparse
import json
import re
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def stage_times(paths):
    """{benchmark name: median ns per iteration} over the runs in paths, in first-seen order."""
    seen = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue  # aggregates of --benchmark_repetitions: the runs themselves count
            ns = float(b["real_time"]) * UNIT_NS[b.get("time_unit", "ns")]
            seen.setdefault(b["name"], []).append(ns)
    return {name: statistics.median(v) for name, v in seen.items()}


def cycles(paths):
    """Median encode and decode k-cycles per frame over nb57_cycles logs, or None."""
    runs = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"^cycles per frame: encode ([0-9.]+) k, decode ([0-9.]+) k", line)
                if m:
                    runs.append((float(m.group(1)), float(m.group(2))))
    if not runs:
        return None
    return tuple(statistics.median(r[i] for r in runs) for i in (0, 1))


def show(ns):
    return f"{ns / 1e3:.2f} us" if ns >= 1e3 else f"{ns:.0f} ns"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--before", nargs="+", required=True)
    ap.add_argument("--now", nargs="+", required=True)
    ap.add_argument("--cycles-before", nargs="*", default=[])
    ap.add_argument("--cycles-now", nargs="*", default=[])
    ap.add_argument("--label", default="before", help="name of the older tree (say, its commit)")
    ap.add_argument("--markdown", action="store_true")
    args = ap.parse_args()

    before = stage_times(args.before)
    now = stage_times(args.now)
    table = []
    cb, cn = cycles(args.cycles_before), cycles(args.cycles_now)
    if cb and cn:
        for i, d in enumerate(("encode", "decode")):
            table.append((f"{d}, TSC cycles per frame (C API)", f"{cb[i]:.1f} k", f"{cn[i]:.1f} k", cn[i] / cb[i]))
    for name in list(now) + [n for n in before if n not in now]:
        b, n = before.get(name), now.get(name)
        table.append((name, show(b) if b else "-", show(n) if n else "-", n / b if b and n else None))

    if args.markdown:
        print(f"| stage | {args.label} | now | now / {args.label} |")
        print("|---|---|---|---|")
        for name, b, n, r in table:
            print(f"| {name} | {b} | {n} | {'' if r is None else f'{r:.2f}'} |")
        return
    print(f"== per stage, {args.label} and now (medians of {len(args.before)} and {len(args.now)} runs in turns)")
    width = max(len(r[0]) for r in table)
    print(f"  {'stage'.ljust(width)}  {args.label:>12}  {'now':>12}  now/{args.label}")
    for name, b, n, r in table:
        print(f"  {name.ljust(width)}  {b:>12}  {n:>12}  {'' if r is None else f'{r:.2f}'}")


if __name__ == "__main__":
    sys.exit(main())
