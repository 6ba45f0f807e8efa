#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Compares the golden lines of a firmware test image's output with the
golden table of tests/golden/golden_test.cpp (the one table: read from
that source, never copied). Every table entry must be printed once with
the same length and hash, the image must have ended with "done ok".

    check_golden.py OUTPUT [golden_test.cpp]
"""
import pathlib
import re
import sys


def table(source):
    text = pathlib.Path(source).read_text()
    body = text[text.index("const Golden kGolden[] = {"):]
    body = body[:body.index("};")]
    return {m[0]: (int(m[1]), int(m[2], 16))
            for m in re.findall(r'\{"([^"]+)",\s*(\d+),\s*0x([0-9a-f]+)ull\}', body)}


def main():
    out = pathlib.Path(sys.argv[1]).read_text(errors="replace")
    source = sys.argv[2] if len(sys.argv) > 2 else pathlib.Path(__file__).parents[1] / "tests" / "golden" / "golden_test.cpp"
    want = table(source)
    got = {}
    for line in out.splitlines():
        if line.startswith("golden "):
            name, length, value = line[len("golden "):].split("|")
            if name in got:
                print(f"check_golden: {name} printed twice")
                return 1
            got[name] = (int(length), int(value, 16))
    bad = 0
    for name, (length, value) in want.items():
        if name not in got:
            print(f"MISSING {name}")
            bad += 1
        elif got[name] != (length, value):
            print(f"DIFFERS {name}: image {got[name][0]} 0x{got[name][1]:016x}, table {length} 0x{value:016x}")
            bad += 1
    for name in sorted(set(got) - set(want)):
        print(f"EXTRA {name}")
        bad += 1
    for line in out.splitlines():
        if line.startswith("FAIL"):
            print(line)
            bad += 1
    if "done ok" not in out:
        print("check_golden: the image did not finish with 'done ok'")
        bad += 1
    equal = sum(1 for name, entry in want.items() if got.get(name) == entry)
    print(f"check_golden: {equal} of {len(want)} table entries equal" + ("" if bad == 0 else f", {bad} problems"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
