#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The codec's footprint and cycle budget on a Cortex-M4F, from a cortex-m4
build (make cortex-m4 first):

  * flash (.text + .rodata + .data's image) and RAM (.data + .bss, and the
    arena apart) of the footprint images (encoder only, decoder only,
    both), less the board code alone (arm-none-eabi-size -A);
  * the static stack bound of codec_encode_frame and codec_decode_frame
    from the compiler's per-function stack use and call graph
    (-fstack-usage -fcallgraph-info=su), beside the peak the golden image
    measured on a painted stack;
  * instructions per frame call, counted by the golden image under the
    emulator's -icount shift=0 with the board timer read around each call,
    and from them the share of a 22.5 ms frame at 80 and 168 MHz for an
    assumed instructions-per-cycle figure (--ipc, 0.75 by default);
  * where the instructions go (the profile image's SysTick samples) and
    the software double operations per frame (the doubles image).

    scripts/cortex-m4-budget.py [build/cortex-m4] [--ipc 0.75] [--m7 build/cortex-m7]

With --m7, a build of the same source for a Cortex-M7 with the
double-precision FPU (NB57_ARM_CPU_FLAGS, see cmake/cortex-m4.cmake): its
golden image runs on the emulator's mps2-an500 board for comparison.
"""
import argparse
import bisect
import collections
import pathlib
import re
import subprocess
import sys

FRAME_SECONDS = 0.0225
CLOCKS_MHZ = (80, 168)


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def sections(elf):
    sizes = {}
    for line in run(["arm-none-eabi-size", "-A", str(elf)]).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith(".") and parts[1].isdigit():
            sizes[parts[0]] = int(parts[1])
    return sizes


def footprint(fw):
    def measure(name):
        s = sections(fw / f"nb57_footprint_{name}.elf")
        flash = sum(s.get(k, 0) for k in (".text", ".rodata", ".ARM.exidx", ".tdata", ".data"))
        ram = s.get(".data", 0) + s.get(".bss", 0)
        return flash, ram, s.get(".arena", 0)

    base_flash, base_ram, _ = measure("none")
    rows = {}
    for name in ("encoder", "decoder", "both"):
        flash, ram, arena = measure(name)
        rows[name] = (flash - base_flash, ram - base_ram, arena)
    return rows, (base_flash, base_ram)


def image_output(fw, name, build, board="mps2-an386"):
    out = build / f"{name}.out"
    subprocess.run([str(pathlib.Path(__file__).parent / "run-cortex-m4.sh"), str(fw / f"nb57_{name}.elf"), str(out),
                    board], check=True)
    return out.read_text(errors="replace").splitlines()


def budget_values(lines):
    values = {}
    for line in lines:
        if not line.startswith("budget "):
            continue
        body = line[len("budget "):]
        if "=" in body.split()[0]:
            key, value = body.split("=", 1)
            values[key] = int(value)
        else:
            key, *pairs = body.split()
            values[key] = {k: int(v) for k, v in (p.split("=") for p in pairs)}
    return values


def static_stack(build, root):
    """Worst-case stack over the call graph from `root`. Functions without
    stack information (the C and compiler libraries) count 0 and are
    listed; so are indirect calls and cycles."""
    frames, edges, names = {}, collections.defaultdict(set), {}
    node = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
    edge = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    for ci in build.rglob("*.ci"):
        for line in ci.read_text(errors="replace").splitlines():
            if m := node.match(line):
                title, label = m.groups()
                names[title] = label.split("\\n")[0]
                if s := re.search(r"\\n(\d+) bytes \(([a-z,]+)\)", label):
                    frames[title] = (int(s.group(1)), s.group(2))
            elif m := edge.match(line):
                edges[m.group(1)].add(m.group(2))
    # A function's node is titled by its symbol, or by "file:symbol" when it
    # is local to its file; calls from other files name the symbol alone.
    by_symbol = collections.defaultdict(list)
    for title in frames:
        by_symbol[title.rsplit(":", 1)[-1]].append(title)

    def resolve(title):
        if title in frames:
            return [title]
        return by_symbol.get(title, [title])

    unknown, notes, memo = set(), set(), {}

    def worst(title, path):
        if title in memo:
            return memo[title]
        if title in path:
            notes.add(f"recursion through {names.get(title, title)}")
            return 0, []
        size, kind = frames.get(title, (0, "unknown"))
        if title not in frames:
            unknown.add(re.sub(r"\(.*", "", names.get(title, title)).split(":")[-1].split(" ")[-1])
        if kind != "static" and title in frames:
            notes.add(f"{names.get(title, title)}: {kind}")
        best, best_path = 0, []
        for callee in edges.get(title, ()):
            if callee == "__indirect_call":
                notes.add(f"indirect call in {names.get(title, title)}")
                continue
            for t in resolve(callee):
                d, p = worst(t, path | {title})
                if d > best:
                    best, best_path = d, p
        memo[title] = (size + best, [title] + best_path)
        return memo[title]

    roots = resolve(root)
    depth, path = max(worst(t, frozenset()) for t in roots)
    return depth, [re.sub(r"\(.*", "", names.get(t, t)).split(" ")[-1] for t in path], sorted(unknown), sorted(notes)


def symbol_table(elf):
    syms = []
    for line in run(["arm-none-eabi-nm", "-C", "--defined-only", "-S", "-n", str(elf)]).splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[2] in "tTwW":
            syms.append((int(parts[0], 16) & ~1, int(parts[1], 16), parts[3]))
    syms.sort()
    starts = [s[0] for s in syms]

    def name(pc):
        i = bisect.bisect_right(starts, pc) - 1
        if i >= 0 and pc < syms[i][0] + max(syms[i][1], 2):
            return re.sub(r"\(.*", "", syms[i][2].replace("(anonymous namespace)::", ""))
        return "?"
    return name


SOFT_DOUBLE = re.compile(r"^(__aeabi_d|__aeabi_[fiul]+2d|__(add|sub|mul|div|extendsf|truncdfsf|fix|float|cmp|eq|ne|lt|le|gt|ge|un)[a-z]*df|__ieee754_|__kernel_|exp2$|log2$|log10$|pow$|cos$|sin$|acos$|sqrt$|floor$|ceil$)")


def profile(fw, lines):
    name = symbol_table(fw / "nb57_profile_image.elf")
    result = {}
    for phase in ("encode", "decode"):
        counts = collections.Counter()
        for line in lines:
            if line.startswith(f"samples {phase} "):
                for pc in line.split()[2:]:
                    counts[name(int(pc, 16) & ~1)] += 1
        total = sum(counts.values()) or 1
        soft = sum(n for f, n in counts.items() if SOFT_DOUBLE.match(f))
        result[phase] = (soft / total, [(f, n / total) for f, n in counts.most_common(8)])
    return result


def doubles(fw, lines, frames):
    elf = fw / "nb57_doubles_image.elf"
    per_phase = {}
    for line in lines:
        if line.startswith("doubles "):
            _, phase, *pairs = line.split()
            per_phase[phase] = {k: int(v) for k, v in (p.split("=") for p in pairs)}
    sites = [line.split()[1:] for line in lines if line.startswith("site ")]
    addrs = sorted({s[2] for s in sites})
    where = {}
    if addrs:
        out = run(["arm-none-eabi-addr2line", "-f", "-C", "-e", str(elf)] + addrs).splitlines()
        for i, a in enumerate(addrs):
            function = re.sub(r"\(.*", "", out[2 * i].replace("(anonymous namespace)::", ""))
            where[a] = f"{function} ({out[2 * i + 1].rsplit('/', 1)[-1].split(':')[0]})"
    by_place = {"encode": collections.Counter(), "decode": collections.Counter()}
    for phase, op, addr, calls in sites:
        if phase in by_place:
            by_place[phase][where.get(addr, addr)] += int(calls)
    return ({p: {k: v / frames[p] for k, v in ops.items()} for p, ops in per_phase.items() if p in frames},
            {p: [(w, n / frames[p]) for w, n in c.most_common(8)] for p, c in by_place.items()})


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build/cortex-m4", type=pathlib.Path)
    ap.add_argument("--ipc", type=float, default=0.75,
                    help="instructions per cycle assumed for the Cortex-M4 (default 0.75)")
    ap.add_argument("--m7", type=pathlib.Path, help="a Cortex-M7 (fpv5-d16) build of the same source, to compare")
    args = ap.parse_args()
    fw = args.build / "firmware"

    rows, base = footprint(fw)
    golden = image_output(fw, "golden_image", args.build)
    values = budget_values(golden)
    if not any(line.startswith("done ok") for line in golden):
        sys.exit("cortex-m4-budget: the golden image did not finish cleanly")
    enc_stack = static_stack(args.build, "codec_encode_frame")
    dec_stack = static_stack(args.build, "codec_decode_frame")
    prof = profile(fw, image_output(fw, "profile_image", args.build))
    dbl_lines = image_output(fw, "doubles_image", args.build)
    dbl_values = budget_values(dbl_lines)
    per_frame, places = doubles(fw, dbl_lines, {"encode": dbl_values["encode_frame"]["calls"],
                                                "decode": dbl_values["decode_frame_warp1"]["calls"]})

    print("## Footprint (codec share: each image less the board code alone, "
          f"{base[0]} B flash, {base[1]} B RAM)\n")
    print("| | flash (text+rodata+data image) | RAM (data+bss) | arena | RAM with arena |")
    print("|---|---:|---:|---:|---:|")
    for name, (flash, ram, arena) in rows.items():
        print(f"| {name} | {flash} | {ram} | {arena} | {ram + arena} |")
    print(f"\narena: codec_arena_bytes(1,1) = {values['arena_bytes_1_1']} "
          f"(1,0) = {values['arena_bytes_1_0']} (0,1) = {values['arena_bytes_0_1']}, "
          f"{values['arena_blocks_1_1']} blocks for one encoder and one decoder")

    print("\n## Stack (bytes)\n")
    print("| | call-graph sum (-fstack-usage; library code counted 0) | painted, golden run |")
    print("|---|---:|---:|")
    print(f"| encode_frame | {enc_stack[0]} | {values['encode_frame_stack']} |")
    print(f"| decode_frame | {dec_stack[0]} | {values['decode_frame_stack']} |")
    for label, (_, path, unknown, notes) in (("encode", enc_stack), ("decode", dec_stack)):
        print(f"\n{label} deepest path: {' > '.join(path)}")
        print(f"  no stack record (library code and clones, counted 0): {', '.join(unknown) or 'none'}")
        if notes:
            print(f"  notes: {'; '.join(notes)}")

    enc, dec = values["encode_frame"], values["decode_frame_warp1"]
    print(f"\n## Instructions per frame call (golden fixtures; {values['instructions_per_tick']} "
          "instructions per timer tick)\n")
    cycles_per_frame = {mhz: mhz * 1e6 * FRAME_SECONDS for mhz in CLOCKS_MHZ}
    head = " | ".join(f"share of a frame at {mhz} MHz" for mhz in CLOCKS_MHZ)
    print(f"| | calls | mean | max | {head} (mean / max, IPC {args.ipc}) |")
    print("|---|---:|---:|---:|---|")
    both_mean = 0
    for label, s in (("encode_frame", enc), ("decode_frame, warp 1", dec), ("decode_frame, every warp", values["decode_frame_any"])):
        shares = " | ".join(f"{100 * s['mean'] / args.ipc / c:.0f} % / {100 * s['max'] / args.ipc / c:.0f} %"
                            for c in cycles_per_frame.values())
        print(f"| {label} | {s['calls']} | {s['mean']} | {s['max']} | {shares} |")
    both_mean = enc["mean"] + dec["mean"]
    both_max = enc["max"] + dec["max"]
    shares = " | ".join(f"{100 * both_mean / args.ipc / c:.0f} % / {100 * both_max / args.ipc / c:.0f} %"
                        for c in cycles_per_frame.values())
    print(f"| one of each | | {both_mean} | {both_max} | {shares} |")

    if args.m7:
        m7 = budget_values(image_output(args.m7 / "firmware", "golden_image", args.m7, "mps2-an500"))
        e7, d7 = m7["encode_frame"], m7["decode_frame_warp1"]
        print(f"\nCortex-M7 with the double-precision FPU (mps2-an500), the same golden run: encode_frame "
              f"{e7['mean']} / {e7['max']}, decode_frame {d7['mean']} / {d7['max']} instructions (mean / max), "
              f"{enc['mean'] / e7['mean']:.1f} and {dec['mean'] / d7['mean']:.1f} times fewer")

    print("\n## Where the instructions go (profile image, SysTick samples every 10000 instructions)\n")
    for phase in ("encode", "decode"):
        soft, top = prof[phase]
        print(f"{phase}: {100 * soft:.0f} % in software double arithmetic and the C library's double functions")
        for f, share in top:
            print(f"  {100 * share:5.1f} %  {f}")
    print("\n## Software double operations per frame call (doubles image, speech_low at warp 1)\n")
    for phase in ("encode", "decode"):
        ops = per_frame.get(phase, {})
        print(f"{phase}: " + ", ".join(f"{k} {v:.0f}" for k, v in ops.items()) +
              f" (total {sum(ops.values()):.0f})")
        for w, n in places[phase]:
            print(f"  {n:8.0f}  {w}")


if __name__ == "__main__":
    main()
