#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the benchmarks of a build made with the bench preset and ends with a
# summary of the speed goals (each goal, measured, target, met):
#
#   scripts/run-bench.sh [options] [build-dir]      (default build/bench)
#
#   --goals-only      only the runs the goals need: cycles per frame, whole
#                     processes, start-up, aarch64 count (BENCH_GOALS_ONLY=1)
#   --no-sweep        skip the float_math sweep (BENCH_SWEEP=0)
#   --aarch64         build the aarch64 library (preset aarch64, in
#                     build/aarch64) for the instruction count (BENCH_AARCH64=1);
#                     without it the count runs only when that build is there
#   --compare COMMIT  also build COMMIT's tree (a git worktree under build/,
#                     bench preset) and run its per-stage benchmark, cycles per
#                     frame and whole processes in turns with this one's
#                     (BENCH_COMPARE=COMMIT)
#   --markdown        end with the README's performance rows (BENCH_MARKDOWN=1)
#
# In order: cycles per frame on the C API with the machine's latencies and
# the floor (nb57_cycles, BENCH_CYCLES_RUNS runs, default 5: the summary takes
# the medians); the per-stage timings; nb57 side by side with codec2-2400 in
# one process; streams per core through single instances and through the
# batch API (nb57_batch_streams, BENCH_BATCH_FRAMES frames per stream,
# default 400); whole processes side by side (nb57 encode/decode against
# codec2's c2enc/c2dec and sox's LPC-10) with the ratios; start-up
# (bench/startup.py, when the tree has it); aarch64 instructions per frame
# under qemu-user (scripts/count-aarch64.sh, when the tree has it and an
# aarch64 build is there); the comparison with an older tree; the scaling of
# nb57 encode -j N and nb57.batch; nb57 plot on ten minutes of speech; the
# exhaustive check of the float_math replacements (a few CPU-minutes).
#
# BENCH_MIN_TIME (seconds per benchmark, default 0.3) and BENCH_SECONDS
# (speech for the side-by-side run, default 64) trade time for steadiness;
# BENCH_ROUNDS (default 7) is the whole-process rounds; BENCH_CPU pins the
# single-thread runs to one core when taskset is available; BENCH_LOG names
# the file that keeps the run's output (default <build-dir>/bench-run.log),
# which bench/bench_summary.py reads; BENCH_JOBS (default 4) the build jobs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
goals_only=${BENCH_GOALS_ONLY:-0}
sweep=${BENCH_SWEEP:-1}
aarch64=${BENCH_AARCH64:-0}
compare=${BENCH_COMPARE:-}
markdown=${BENCH_MARKDOWN:-0}
build=build/bench
while [ $# -gt 0 ]; do
  case $1 in
    --goals-only) goals_only=1 ;;
    --no-sweep) sweep=0 ;;
    --aarch64) aarch64=1 ;;
    --compare) compare=${2:?--compare needs a commit}; shift ;;
    --compare=*) compare=${1#--compare=} ;;
    --markdown) markdown=1 ;;
    # The comment block above, up to its first line of code.
    -h|--help) awk 'NR < 3 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    -*) echo "run-bench: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
case $build in /*) ;; *) build=$PWD/$build ;; esac
[ "$goals_only" = 1 ] && sweep=0

bench=$build/bench
nb57=$build/tools/nb57
for exe in "$bench/nb57_stage_bench" "$bench/nb57_side_by_side" "$bench/nb57_float_math_sweep" \
           "$bench/nb57_batch_streams" "$nb57"; do
  if [ ! -x "$exe" ]; then
    echo "run-bench: $exe is missing; build with: cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
  fi
done
if [ -n "$compare" ] && ! git -C "$root" rev-parse --verify --quiet "$compare^{commit}" >/dev/null; then
  echo "run-bench: --compare $compare is not a commit of this repository" >&2
  exit 2
fi

pin=()
if [ -n "${BENCH_CPU:-}" ] && command -v taskset >/dev/null; then
  pin=(taskset -c "$BENCH_CPU")
fi
jobs=${BENCH_JOBS:-4}
log=${BENCH_LOG:-$build/bench-run.log}
# Both trees of a comparison read the same speech.
export NB57_TEST_DATA="$root/tests/data"

work=$(mktemp -d)
old_tree=""
cleanup() {
  if [ -n "$old_tree" ]; then
    git -C "$root" worktree remove --force "$old_tree/src" >/dev/null 2>&1 || true
    rm -rf "$old_tree"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Builds COMMIT's tree in a worktree under build/ with the bench preset. The
# cycle counter uses only the public API: an older tree without it gets this
# tree's copy.
build_old_tree() {
  old_tree=$(mktemp -d "$root/build/compare.XXXXXX")
  git -C "$root" worktree add --detach "$old_tree/src" "$compare" >"$work/compare-build.log" 2>&1 ||
    { cat "$work/compare-build.log" >&2; return 1; }
  local f
  for f in api_frames.h cycles.cpp libm_calls.cpp; do
    [ -f "$old_tree/src/bench/$f" ] || cp "$root/bench/$f" "$old_tree/src/bench/$f"
  done
  if ! grep -q 'add_executable(nb57_cycles' "$old_tree/src/bench/CMakeLists.txt"; then
    sed -n '/^# Cycles per frame on the C API/,$p' "$root/bench/CMakeLists.txt" >>"$old_tree/src/bench/CMakeLists.txt"
  fi
  local targets=(nb57_stage_bench nb57)
  [ -x "$bench/nb57_cycles" ] && targets+=(nb57_cycles nb57_libm_calls)
  if ! (cd "$old_tree/src" && cmake --preset bench && cmake --build --preset bench -j"$jobs" --target "${targets[@]}") \
         >"$work/compare-build.log" 2>&1; then
    tail -30 "$work/compare-build.log" >&2
    echo "run-bench: the build of $compare failed" >&2
    return 1
  fi
}

run_all() {
  echo "== machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
       "load average $(cut -d' ' -f1-3 /proc/loadavg)${BENCH_CPU:+, pinned to core $BENCH_CPU}"
  if [ -x "$bench/nb57_cycles" ]; then
    echo "== cycles per frame on the C API (TSC cycles: this machine has no hardware counters)," \
         "${BENCH_CYCLES_RUNS:-5} runs"
    local r
    for r in $(seq "${BENCH_CYCLES_RUNS:-5}"); do
      if [ "$r" = 1 ]; then
        "${pin[@]}" "$bench/nb57_cycles"
      else
        "${pin[@]}" "$bench/nb57_cycles" | grep '^cycles per frame:'
      fi
    done
  else
    echo "== cycles per frame: not measured (nb57_cycles reads the x86 time-stamp counter; not built here)"
  fi
  echo

  if [ "$goals_only" != 1 ]; then
    echo "== per-stage timings (time per frame, or per call where no frame is named)"
    "${pin[@]}" "$bench/nb57_stage_bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.3}"
    echo
    echo "== nb57 and codec2-2400 side by side"
    "${pin[@]}" "$bench/nb57_side_by_side" --seconds="${BENCH_SECONDS:-64}"
    echo
    echo "== streams per core: single instances against the batch API (nb57/batch.h)"
    "${pin[@]}" "$bench/nb57_batch_streams" --frames="${BENCH_BATCH_FRAMES:-400}"
    echo
  fi

  local other=()
  [ -n "$compare" ] && other=(--compare "$old_tree/src/build/bench/tools/nb57"
                              --compare-label "nb57 of $(git -C "$root" rev-parse --short "$compare")")
  "${pin[@]}" python3 "$root/bench/whole_process.py" --nb57 "$nb57" --rounds "${BENCH_ROUNDS:-7}" "${other[@]}"
  echo

  if [ -f "$root/bench/startup.py" ]; then
    echo "== start-up: one frame, nb57 encode --raw and c2enc 2400 (bench/startup.py)"
    if python3 "$root/bench/startup.py" --help 2>/dev/null | grep -q -- '--nb57'; then
      "${pin[@]}" python3 "$root/bench/startup.py" --nb57 "$nb57" || echo "startup: bench/startup.py failed"
    else
      "${pin[@]}" python3 "$root/bench/startup.py" || echo "startup: bench/startup.py failed"
    fi
  else
    echo "== start-up: not measured (bench/startup.py is not in this tree)"
  fi
  echo

  local a64="$root/build/aarch64"
  if [ -f "$root/scripts/count-aarch64.sh" ]; then
    if [ -f "$a64/libnb57.a" ]; then
      echo "== aarch64 instructions per frame under qemu-user (scripts/count-aarch64.sh)"
      bash "$root/scripts/count-aarch64.sh" "$a64" || echo "aarch64: scripts/count-aarch64.sh failed"
    else
      echo "== aarch64: not measured (no build/aarch64/libnb57.a; --aarch64 builds it)"
    fi
  else
    echo "== aarch64: not measured (scripts/count-aarch64.sh is not in this tree)"
  fi
  echo

  if [ -n "$compare" ]; then
    local old="$old_tree/src/build/bench/bench" turns=${BENCH_COMPARE_TURNS:-3} t
    local before=() now=() cbefore=() cnow=()
    for t in $(seq "$turns"); do
      # The trees take turns, so that both see the same machine.
      "${pin[@]}" "$old/nb57_stage_bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.3}" \
        --benchmark_min_warmup_time=0.05 --benchmark_format=json >"$work/before$t.json" 2>/dev/null
      "${pin[@]}" "$bench/nb57_stage_bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.3}" \
        --benchmark_min_warmup_time=0.05 --benchmark_format=json >"$work/now$t.json" 2>/dev/null
      before+=("$work/before$t.json"); now+=("$work/now$t.json")
      if [ -x "$bench/nb57_cycles" ]; then
        "${pin[@]}" "$old/nb57_cycles" >"$work/cbefore$t.log"
        "${pin[@]}" "$bench/nb57_cycles" >"$work/cnow$t.log"
        cbefore+=("$work/cbefore$t.log"); cnow+=("$work/cnow$t.log")
      fi
    done
    local label
    label=$(git -C "$root" rev-parse --short "$compare")
    local args=(--before "${before[@]}" --now "${now[@]}" --cycles-before "${cbefore[@]}" --cycles-now "${cnow[@]}"
                --label "$label")
    python3 "$root/bench/stage_compare.py" "${args[@]}"
    if [ "$markdown" = 1 ]; then
      echo
      echo "== markdown: per stage, $label and now"
      python3 "$root/bench/stage_compare.py" "${args[@]}" --markdown
    fi
    echo
  fi

  if [ "$goals_only" != 1 ]; then
    python3 "$root/bench/batch_scaling.py" --nb57 "$nb57"
    # The same files through nb57.batch on local Dask workers (python3-distributed).
    if ls "$build"/python/nb57/_nb57* >/dev/null 2>&1 && /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
      echo
      PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/batch_cluster.py" --nb57 "$nb57"
    fi
    plot_runs
  fi
  if [ "$sweep" != 0 ]; then
    echo
    echo "== float_math replacements against the library, every float argument"
    "$bench/nb57_float_math_sweep"
  fi
}

# nb57 plot on ten minutes of speech (the demo sample's decoded speech, end to
# end), against encoding and decoding the same speech, which it must do too.
plot_runs() {
  "$nb57" -q encode "$root/samples/demo.flac" "$work/one.n57"
  "$nb57" -q decode --raw "$work/one.n57" "$work/one.raw"
  for _ in $(seq 92); do cat "$work/one.raw"; done >"$work/ten.raw"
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
}

# The builds come first, so that none runs while anything is timed.
if [ -n "$compare" ]; then
  echo "== building $compare for the comparison (bench preset, under build/)"
  build_old_tree
fi
if [ "$aarch64" = 1 ]; then
  echo "== building the aarch64 library (preset aarch64)"
  # The cross compiler, the Arm libraries and qemu-user (make bench installs
  # only the bench group).
  "$root/scripts/install-deps.sh" aarch64
  (cd "$root" && cmake --preset aarch64 >/dev/null && cmake --build --preset aarch64 -j"$jobs" --target nb57_static >/dev/null)
fi
run_all 2>&1 | tee "$log"
summary=$(
  echo
  python3 "$root/bench/bench_summary.py" "$log"
  if [ "$markdown" = 1 ]; then
    echo
    echo "== markdown: README performance rows"
    python3 "$root/bench/bench_summary.py" --markdown "$log"
  fi
)
printf '%s\n' "$summary" | tee -a "$log"
