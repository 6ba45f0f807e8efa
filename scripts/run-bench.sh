#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the benchmarks of a build made with the bench preset:
#   scripts/run-bench.sh [build-dir]      (default build/bench)
# First the per-stage timings, then streams per core through single
# instances and through the batch API, then nb57 side by side with codec2-2400 in one
# process, then whole processes side by side (nb57 encode/decode against
# codec2's c2enc/c2dec and sox's LPC-10) with the ratios, then the scaling of
# nb57 encode -j N over a batch of 200 files and nb57.batch on local Dask
# workers against it, then nb57 plot on ten minutes of speech; last the
# exhaustive check of the float_math replacements (every float argument, a
# few minutes on two cores; BENCH_SWEEP=0 skips it).
# BENCH_MIN_TIME (seconds per benchmark, default 0.3) and BENCH_SECONDS
# (speech for the side-by-side run, default 64) trade time for steadiness;
# BENCH_ROUNDS (default 7) is the whole-process rounds; BENCH_CPU pins the
# single-thread runs to one core when taskset is available.
set -euo pipefail

build="${1:-build/bench}"
stage="$build/bench/nb57_stage_bench"
side="$build/bench/nb57_side_by_side"
sweep="$build/bench/nb57_float_math_sweep"
for exe in "$stage" "$side" "$sweep" "$build/bench/nb57_batch_streams"; do
  if [ ! -x "$exe" ]; then
    echo "run-bench: $exe is missing; build with: cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
  fi
done

pin=()
if [ -n "${BENCH_CPU:-}" ] && command -v taskset >/dev/null; then
  pin=(taskset -c "$BENCH_CPU")
fi

echo "== machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
echo "== per-stage timings (time per frame, or per call where no frame is named)"
"${pin[@]}" "$stage" --benchmark_min_time="${BENCH_MIN_TIME:-0.3}"
echo
echo "== streams per core: single instances against the batch API"
"${pin[@]}" "$build/bench/nb57_batch_streams" --frames="${BENCH_BATCH_FRAMES:-400}"
echo
echo "== nb57 and codec2-2400 side by side"
"${pin[@]}" "$side" --seconds="${BENCH_SECONDS:-64}"
echo
"${pin[@]}" python3 "$(dirname "$0")/../bench/whole_process.py" --nb57 "$build/tools/nb57" --rounds "${BENCH_ROUNDS:-7}"
echo
python3 "$(dirname "$0")/../bench/batch_scaling.py" --nb57 "$build/tools/nb57"
# The same files through nb57.batch on local Dask workers (python3-distributed).
if ls "$build"/python/nb57/_nb57* >/dev/null 2>&1 && /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
  echo
  PYTHONPATH="$build/python" /usr/bin/python3 "$(dirname "$0")/../bench/batch_cluster.py" --nb57 "$build/tools/nb57"
fi

# nb57 plot on ten minutes of speech (the demo sample's decoded speech, end to
# end), against encoding and decoding the same speech, which it must do too.
nb57="$build/tools/nb57"
if [ -x "$nb57" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$nb57" -q encode "$(dirname "$0")/../samples/demo.flac" "$work/one.n57"
  "$nb57" -q decode --raw "$work/one.n57" "$work/one.raw"
  for _ in $(seq 92); do cat "$work/one.raw"; done > "$work/ten.raw"
  "$nb57" -q encode --raw "$work/ten.raw" "$work/ten.n57"
  seconds() {
    local best=""
    for _ in 1 2 3; do
      local t0 t1
      t0=$(date +%s%N)
      "${pin[@]}" "$@" >/dev/null
      t1=$(date +%s%N)
      local s=$(( (t1 - t0) / 1000000 ))
      if [ -z "$best" ] || [ "$s" -lt "$best" ]; then best=$s; fi
    done
    echo "$best ms"
  }
  echo
  echo "== nb57 plot, $(( $(stat -c %s "$work/ten.raw") / 16000 )) s of speech (best of 3)"
  printf '  %-44s %s\n' "encode (reference)" "$(seconds "$nb57" -q encode --raw "$work/ten.raw" "$work/x.n57")"
  printf '  %-44s %s\n' "decode (reference)" "$(seconds "$nb57" -q decode "$work/ten.n57" "$work/x.wav")"
  printf '  %-44s %s\n' "plot audio -o png" "$(seconds "$nb57" plot "$work/ten.raw" -o "$work/a.png")"
  printf '  %-44s %s\n' "plot .n57 -o png" "$(seconds "$nb57" plot "$work/ten.n57" -o "$work/b.png")"
  printf '  %-44s %s\n' "plot audio .n57 -o png (comparison)" "$(seconds "$nb57" plot "$work/ten.raw" "$work/ten.n57" -o "$work/c.png")"
  printf '  %-44s %s\n' "plot audio .n57 -o pdf (comparison)" "$(seconds "$nb57" plot "$work/ten.raw" "$work/ten.n57" -o "$work/c.pdf")"
fi
if [ "${BENCH_SWEEP:-1}" != 0 ]; then
  echo
  echo "== float_math replacements against the library, every float argument"
  "$sweep"
fi
