#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The summary of a scripts/run-bench.sh run: the speed goals.

    bench/bench_summary.py [LOG] [--markdown]

Reads the run's output (LOG, or standard input) and picks out the figures
the goals are about: the whole-process ratios of bench/whole_process.py, the
TSC cycles per frame and the floor of nb57_cycles, the start-up line of
bench/startup.py and the aarch64 instruction counts of
scripts/count-aarch64.sh. Prints a table of goal, measured, target and
whether it is met; a figure the run did not produce is "not measured".
With --markdown it prints the README's performance rows instead.
"""
import argparse
import re
import statistics
import sys

NUM = r"([0-9]+(?:\.[0-9]+)?)"

# The speed goals. (a) whole process, as peer time over nb57's time.
RATIO_GOALS = [
    ("encode", "codec2-2400", 5.0),
    ("encode", "LPC-10", 3.0),
    ("decode", "codec2-2400", 7.0),
    ("decode", "LPC-10", 2.0),
]
# (b) cycles per frame: 3.5 x the floor estimated from the codec's chains at
# measured latencies (6.2 k and 3.05 k on the machine the goals were set on).
ESTIMATED_FLOOR = {"encode": 6.2, "decode": 3.05}
FLOOR_FACTOR = 3.5
CYCLE_GOALS = {"encode": 21.7, "decode": 10.7}
# (c) start-up, nb57 over c2enc on one frame.
STARTUP_GOAL = 1.5
# (d) aarch64: 30 % fewer instructions per frame than the plain code.
AARCH64_BASELINE = {"encode": 130.7, "decode": 72.2}
AARCH64_CUT = 0.30


def parse(text):
    """The figures found in a run's output, as a dict (missing ones absent)."""
    out = {}
    cycle_runs = []  # nb57_cycles may run several times: the medians count
    lines = text.splitlines()
    in_whole = False
    for line in lines:
        if line.startswith("== whole process"):
            in_whole = True
            continue
        if in_whole:
            m = re.match(r"^(encode|decode)\s+" + r"\s+".join([NUM] * 5) + r"\s*$", line)
            if m:
                d = m.group(1)
                ours, c2, lpc, x_c2, x_lpc = (float(g) for g in m.groups()[1:])
                out[("whole", d)] = {"nb57": ours, "codec2-2400": c2, "LPC-10": lpc,
                                     "x codec2-2400": x_c2, "x LPC-10": x_lpc}
                continue
            if not line.strip():
                in_whole = False  # the table ends at the block's blank line
        m = re.match(r"^cycles per frame: encode " + NUM + r" k, decode " + NUM + r" k; computed floor encode "
                     + NUM + r" k, decode " + NUM + r" k", line)
        if m:
            run = tuple(float(g) for g in m.groups())
            r = re.search(r"frame / computed floor: encode " + NUM + r", decode " + NUM, line)
            cycle_runs.append(run + ((float(r.group(1)), float(r.group(2))) if r else (None, None)))
        m = re.match(r"^TSC: " + NUM + r" MHz", line)
        if m:
            out["tsc_mhz"] = float(m.group(1))
        m = re.match(r"^startup: nb57 encode --raw one frame " + NUM + r" ms, c2enc " + NUM + r" ms, ratio " + NUM,
                     line)
        if m:
            ours, c2, ratio = (float(g) for g in m.groups())
            out["startup"] = {"nb57": ours, "c2enc": c2, "ratio": ratio}
        m = re.match(r"^aarch64 instructions per frame: encode " + NUM + r" k, decode " + NUM + r" k", line)
        if m:
            out["aarch64"] = {"encode": float(m.group(1)), "decode": float(m.group(2))}
    if cycle_runs:
        e, d, fe, fd = (statistics.median(run[i] for run in cycle_runs) for i in range(4))
        out["cycles"] = {"encode": e, "decode": d}
        out["floor"] = {"encode": fe, "decode": fd}
        out["cycle_runs"] = len(cycle_runs)
        ratios = [run[4:] for run in cycle_runs if run[4] is not None]
        if ratios:
            # Frame cost over the same run's floor: the same clock on both sides.
            out["floor_ratio"] = {d: statistics.median(r[i] for r in ratios) for i, d in enumerate(("encode", "decode"))}
    return out


def rows(figures):
    """(goal, measured, target, met) rows; met is "yes", "no" or "-"."""
    result = []
    for direction, peer, goal in RATIO_GOALS:
        w = figures.get(("whole", direction))
        name = f"{direction}: whole process, x {peer} (user CPU)"
        if w is None:
            result.append((name, "not measured", f">= {goal:g} x", "-"))
        else:
            r = w["x " + peer]
            result.append((name, f"{r:.2f} x", f">= {goal:g} x", "yes" if r >= goal else "no"))
    for direction in ("encode", "decode"):
        c = figures.get("cycles")
        goal = CYCLE_GOALS[direction]
        name = f"{direction}: TSC cycles per frame, C API"
        if c is None:
            result.append((name, "not measured", f"<= {goal:g} k", "-"))
        else:
            v = c[direction]
            result.append((name, f"{v:.1f} k", f"<= {goal:g} k", "yes" if v <= goal else "no"))
    s = figures.get("startup")
    name = "start-up: one-frame encode --raw / c2enc 2400"
    if s is None:
        result.append((name, "not measured", f"<= {STARTUP_GOAL:g}", "-"))
    else:
        result.append((name, f"{s['ratio']:.2f} ({s['nb57']:g} / {s['c2enc']:g} ms)", f"<= {STARTUP_GOAL:g}",
                       "yes" if s["ratio"] <= STARTUP_GOAL else "no"))
    a = figures.get("aarch64")
    for direction in ("encode", "decode"):
        limit = AARCH64_BASELINE[direction] * (1.0 - AARCH64_CUT)
        name = f"{direction}: aarch64 instructions per frame (qemu-user)"
        target = f"<= {limit:.1f} k"
        if a is None:
            result.append((name, "not measured", target, "-"))
        else:
            v = a[direction]
            result.append((name, f"{v:.1f} k", target, "yes" if v <= limit else "no"))
    return result


def print_table(figures, out=sys.stdout):
    table = rows(figures)
    widths = [max(len(r[i]) for r in table + [("goal", "measured", "target", "met")]) for i in range(4)]
    print("== summary: the speed goals", file=out)
    for r in [("goal", "measured", "target", "met")] + table:
        print("  " + "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip(), file=out)
    floor = figures.get("floor")
    if floor is not None:
        print(f"  (computed floor on this machine: encode {floor['encode']:.2f} k, decode {floor['decode']:.2f} k "
              f"TSC cycles; the estimate: {ESTIMATED_FLOOR['encode']:g} k, {ESTIMATED_FLOOR['decode']:g} k)", file=out)
    ratio = figures.get("floor_ratio")
    if ratio is not None:
        print(f"  (frame / computed floor, one clock on both sides: encode {ratio['encode']:.2f}, "
              f"decode {ratio['decode']:.2f}; the goal's factor is {FLOOR_FACTOR:g})", file=out)
    met = sum(1 for r in table if r[3] == "yes")
    measured = sum(1 for r in table if r[3] != "-")
    print(f"  {met} of {measured} measured goals met, {len(table) - measured} not measured", file=out)


def markdown(figures, out=sys.stdout):
    """The README's rows: nb57 against codec2-2400, LPC-10 and the floor."""
    nm = "not measured"
    print("| figure | nb57 | codec2-2400 | LPC-10 (sox) | floor | goal | met |", file=out)
    print("|---|---|---|---|---|---|---|", file=out)
    met = {r[0]: r[3] for r in rows(figures)}
    for direction in ("encode", "decode"):
        w = figures.get(("whole", direction))
        goals = ", ".join(f"{g:g}x {p}" for d, p, g in RATIO_GOALS if d == direction)
        ok = " / ".join(met[f"{direction}: whole process, x {p} (user CPU)"] for d, p, _ in RATIO_GOALS
                        if d == direction)
        if w is None:
            print(f"| {direction}, whole process, 600 s of speech, user CPU | {nm} | | | | {goals} | - |", file=out)
        else:
            print(f"| {direction}, whole process, 600 s of speech, user CPU | {w['nb57']:.3f} s | "
                  f"{w['codec2-2400']:.3f} s ({w['x codec2-2400']:.2f} x) | {w['LPC-10']:.3f} s "
                  f"({w['x LPC-10']:.2f} x) | | {goals} | {ok} |", file=out)
    c = figures.get("cycles")
    f = figures.get("floor")
    for direction in ("encode", "decode"):
        estimate = ESTIMATED_FLOOR[direction]
        floor = f"{estimate:g} k (estimate)" + (f"; {f[direction]:.2f} k (computed here)" if f else "")
        value = f"{c[direction]:.1f} k" if c else nm
        print(f"| {direction}, TSC cycles per frame (C API) | {value} | | | {floor} | "
              f"<= {CYCLE_GOALS[direction]:g} k ({FLOOR_FACTOR:g} x floor) | "
              f"{met[f'{direction}: TSC cycles per frame, C API']} |", file=out)
    s = figures.get("startup")
    if s is None:
        print(f"| start-up, one-frame `encode --raw` | {nm} | | | | <= {STARTUP_GOAL:g} x c2enc | - |", file=out)
    else:
        print(f"| start-up, one-frame `encode --raw` | {s['nb57']:g} ms | {s['c2enc']:g} ms (ratio {s['ratio']:.2f}) "
              f"| | | <= {STARTUP_GOAL:g} x c2enc | {met['start-up: one-frame encode --raw / c2enc 2400']} |", file=out)
    a = figures.get("aarch64")
    for direction in ("encode", "decode"):
        base = AARCH64_BASELINE[direction]
        limit = base * (1.0 - AARCH64_CUT)
        value = f"{a[direction]:.1f} k" if a else nm
        print(f"| {direction}, aarch64 instructions per frame (qemu-user) | {value} | | | | "
              f"<= {limit:.1f} k (plain code {base:g} k) | "
              f"{met[f'{direction}: aarch64 instructions per frame (qemu-user)']} |", file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("log", nargs="?", help="the run's output (default: standard input)")
    ap.add_argument("--markdown", action="store_true", help="print the README's table rows")
    args = ap.parse_args()
    text = open(args.log, encoding="utf-8").read() if args.log else sys.stdin.read()
    figures = parse(text)
    if args.markdown:
        markdown(figures)
    else:
        print_table(figures)


if __name__ == "__main__":
    main()
