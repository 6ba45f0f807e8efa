#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""bench/bench_summary.py and bench/stage_compare.py read the outputs they are given."""
import io
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_summary  # noqa: E402
import stage_compare  # noqa: E402

FIXTURE = os.path.join(HERE, "testdata", "run-bench.log")


def summary_rows(text):
    return {r[0]: r[1:] for r in bench_summary.rows(bench_summary.parse(text))}


class SummaryTest(unittest.TestCase):
    def setUp(self):
        with open(FIXTURE, encoding="utf-8") as f:
            self.text = f.read()

    def test_every_goal_of_a_full_run(self):
        rows = summary_rows(self.text)
        expected = {
            # Ratios at the goal count as met, just under it as not.
            "encode: whole process, x codec2-2400 (user CPU)": ("5.00 x", "yes"),
            "encode: whole process, x LPC-10 (user CPU)": ("2.49 x", "no"),
            "decode: whole process, x codec2-2400 (user CPU)": ("6.99 x", "no"),
            "decode: whole process, x LPC-10 (user CPU)": ("2.10 x", "yes"),
            # Medians of the three nb57_cycles runs: 21.7 and 10.7, both at the goal.
            "encode: TSC cycles per frame, C API": ("21.7 k", "yes"),
            "decode: TSC cycles per frame, C API": ("10.7 k", "yes"),
            "start-up: one-frame encode --raw / c2enc 2400": ("1.55 (3.1 / 2 ms)", "no"),
            # 30 % under 130.7 k and 72.2 k: 91.49 k and 50.54 k.
            "encode: aarch64 instructions per frame (qemu-user)": ("91.5 k", "no"),
            "decode: aarch64 instructions per frame (qemu-user)": ("50.6 k", "no"),
        }
        self.assertEqual({k: (v[0], v[2]) for k, v in rows.items()}, expected)
        figures = bench_summary.parse(self.text)
        self.assertEqual(figures["floor"], {"encode": 4.1, "decode": 2.6})
        self.assertEqual(figures["floor_ratio"], {"encode": 5.29, "decode": 4.12})
        # The compare lines after the table are not read as its rows.
        self.assertEqual(figures[("whole", "encode")]["nb57"], 0.269)

    def test_missing_parts_are_not_measured(self):
        # Only the whole-process block: the cycles, start-up and aarch64
        # goals are reported as not measured, not as failed.
        whole = "\n".join(l for l in self.text.splitlines()
                          if not l.startswith(("cycles per frame", "startup:", "aarch64")))
        rows = summary_rows(whole)
        self.assertEqual(sum(1 for v in rows.values() if v[0] == "not measured" and v[2] == "-"), 5)
        self.assertEqual(rows["decode: whole process, x LPC-10 (user CPU)"][0], "2.10 x")
        self.assertEqual(summary_rows("")["encode: whole process, x LPC-10 (user CPU)"],
                         ("not measured", ">= 3 x", "-"))
        out = io.StringIO()
        bench_summary.print_table(bench_summary.parse(whole), out)
        self.assertIn("2 of 4 measured goals met, 5 not measured", out.getvalue())

    def test_markdown_rows(self):
        out = io.StringIO()
        bench_summary.markdown(bench_summary.parse(self.text), out)
        lines = out.getvalue().splitlines()
        self.assertEqual(len(lines), 2 + 7)
        self.assertTrue(all(l.startswith("|") and l.endswith("|") for l in lines))
        self.assertIn("| encode, whole process, 600 s of speech, user CPU | 0.269 s | 1.403 s (5.00 x) | "
                      "0.670 s (2.49 x) | | 5x codec2-2400, 3x LPC-10 | yes / no |", lines)
        self.assertIn("| decode, TSC cycles per frame (C API) | 10.7 k | | | 3.05 k (estimate); 2.60 k (computed here) | "
                      "<= 10.7 k (3.5 x floor) | yes |", lines)


class StageCompareTest(unittest.TestCase):
    def test_medians_over_runs_without_aggregates(self):
        def run(times, unit="ns"):
            b = [{"name": "BM_EncodeFrame", "run_type": "iteration", "real_time": t, "time_unit": unit} for t in times]
            b.append({"name": "BM_EncodeFrame_mean", "run_type": "aggregate", "real_time": 1e9, "time_unit": "ns"})
            return {"benchmarks": b}

        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for i, (times, unit) in enumerate([([7.0], "us"), ([9000.0, 100.0], "ns")]):
                p = os.path.join(tmp, f"{i}.json")
                with open(p, "w", encoding="utf-8") as f:
                    json.dump(run(times, unit), f)
                paths.append(p)
            # 7000, 9000 and 100 ns: the median, in ns, across units.
            self.assertEqual(stage_compare.stage_times(paths), {"BM_EncodeFrame": 7000.0})
            self.assertEqual(stage_compare.cycles([FIXTURE]), (21.7, 10.7))


if __name__ == "__main__":
    unittest.main()
