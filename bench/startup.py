#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Start-up time of the nb57 tool against codec2's c2enc, one frame each.

    bench/startup.py [--nb57 PATH] [--empty PATH] [--runs 200] [--compare NB57]

Runs, in turns so that all see the same machine conditions:
  `nb57 --version`,
  `nb57 encode --raw` of one 180-sample frame (22.5 ms of speech),
  `c2enc 2400` of the same frame,
  and an empty C program linked with libnb57 (the bench target
  nb57_startup_empty), the floor any program using the library starts from,
and prints the median wall time of each over --runs turns (and the median of
its CPU time, user + system, which a loaded machine disturbs less), and the ratio
one-frame encode / c2enc against the goal of 1.5. --compare runs another nb57
build (say, of an older commit) in the same turns, for a before-and-after. Each run is started with
posix_spawn and waited for, its output thrown away; the turns start in a
different order each round. The last line is for scripts:
  startup: nb57 encode --raw one frame X ms, c2enc Y ms, ratio Z (goal <= 1.5)
Standard library only: run it with Debian's /usr/bin/python3.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "tests", "data", "speech_high.raw")
FRAME_BYTES = 180 * 2
GOAL = 1.5


def run_ms(argv, devnull):
    """Starts argv, waits for it and returns its wall time and its CPU time
    (user + system) in milliseconds."""
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    t0 = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    t1 = time.perf_counter_ns()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"startup: {' '.join(argv)} failed (status {status})")
    return (t1 - t0) / 1e6, (usage.ru_utime + usage.ru_stime) * 1e3


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nb57", default=os.path.join(ROOT, "build", "bench", "tools", "nb57"))
    ap.add_argument("--empty", help="the empty program linked with libnb57 (default: nb57_startup_empty of the "
                                    "build that holds --nb57)")
    ap.add_argument("--c2enc", default=shutil.which("c2enc"))
    ap.add_argument("--runs", type=int, default=200, help="turns of each program (default 200)")
    ap.add_argument("--compare", metavar="NB57", help="another nb57 build to run in the same turns")
    args = ap.parse_args()

    if not os.access(args.nb57, os.X_OK):
        sys.exit(f"startup: {args.nb57} is missing; build with: cmake --preset bench && cmake --build --preset bench")
    if args.c2enc is None or not os.access(args.c2enc, os.X_OK):
        sys.exit("startup: c2enc is missing (scripts/install-deps.sh bench installs codec2)")
    if args.compare is not None and not os.access(args.compare, os.X_OK):
        sys.exit(f"startup: {args.compare} (--compare) is missing")
    nb57 = os.path.abspath(args.nb57)
    empty = args.empty
    if empty is None:
        build = os.path.dirname(os.path.dirname(nb57))
        empty = os.path.join(build, "bench", "nb57_startup_empty")
    if not os.access(empty, os.X_OK):
        print(f"startup: {empty} is missing: the empty program is left out", file=sys.stderr)
        empty = None

    with tempfile.TemporaryDirectory(prefix="nb57-startup-") as work:
        frame = os.path.join(work, "frame.raw")
        with open(FIXTURE, "rb") as f:
            data = f.read(FRAME_BYTES)
        if len(data) != FRAME_BYTES:
            sys.exit(f"startup: {FIXTURE} holds less than one frame")
        with open(frame, "wb") as f:
            f.write(data)
        programs = [
            ("nb57 --version", [nb57, "--version"]),
            ("nb57 encode --raw, one frame", [nb57, "encode", "--raw", frame, os.path.join(work, "frame.n57")]),
            ("c2enc 2400, one frame", [args.c2enc, "2400", frame, os.path.join(work, "frame.bit")]),
        ]
        if args.compare is not None:
            other = os.path.abspath(args.compare)
            programs += [
                ("--compare: nb57 --version", [other, "--version"]),
                ("--compare: nb57 encode --raw, one frame",
                 [other, "encode", "--raw", frame, os.path.join(work, "other.n57")]),
            ]
        if empty is not None:
            programs.append(("empty program linked with libnb57", [empty]))
        times = {name: [] for name, _ in programs}
        cpu = {name: [] for name, _ in programs}
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            for _, argv in programs:  # warm the page cache
                run_ms(argv, devnull)
            for r in range(args.runs):
                k = r % len(programs)
                for name, argv in programs[k:] + programs[:k]:
                    wall, used = run_ms(argv, devnull)
                    times[name].append(wall)
                    cpu[name].append(used)
        finally:
            os.close(devnull)
        if os.path.getsize(os.path.join(work, "frame.n57")) != 7:
            sys.exit("startup: nb57 encode --raw did not write one 7-byte frame")

    print(f"== start-up, median wall time of {args.runs} turns each ({nb57})")
    median = {name: statistics.median(t) for name, t in times.items()}
    for name, _ in programs:
        t = sorted(times[name])
        print(f"  {name:<42} {median[name]:6.2f} ms   (quartiles {t[len(t) // 4]:.2f} .. {t[3 * len(t) // 4]:.2f}; "
              f"CPU {statistics.median(cpu[name]):.2f} ms)")
    encode = median["nb57 encode --raw, one frame"]
    c2enc = median["c2enc 2400, one frame"]
    ratio = encode / c2enc
    verdict = "meets" if ratio <= GOAL else "misses"
    if args.compare is not None:
        print(f"  --compare {args.compare}: one-frame encode / c2enc "
              f"{median['--compare: nb57 encode --raw, one frame'] / c2enc:.2f}")
    print(f"  one-frame encode / c2enc {ratio:.2f}: {verdict} the goal of {GOAL}")
    print(f"startup: nb57 encode --raw one frame {encode:.2f} ms, c2enc {c2enc:.2f} ms, ratio {ratio:.2f} "
          f"(goal <= {GOAL})")


if __name__ == "__main__":
    main()
