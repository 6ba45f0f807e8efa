#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, all at once
# (one process each), starting from the committed seed corpus.
#
#   scripts/run-fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]
#
# BUILD_DIR is a build of the fuzz preset (build/fuzz); SECONDS per target
# (default 60); TARGET names (decoder encoder lsf probe stream) limit the run.
# Seeds come from fuzz/corpus/<target>/ and are not modified: inputs the
# fuzzer finds go to BUILD_DIR/fuzz-work/<target>/corpus. A crash, a
# sanitizer report or a broken invariant fails the run; the input is kept
# as BUILD_DIR/fuzz-work/<target>/crash-* (add it to fuzz/corpus/<target>/
# with the fix and a named regression test in tests/reliability/).
set -uo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
build=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
root=$(cd "$(dirname "$0")/.." && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("${f##*/fuzz_}")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzzers: no fuzz targets in $build/fuzz (configure with the fuzz preset)" >&2
  exit 2
fi

# Sanitizer reports end the run with an error; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "run-fuzzers: $bin is missing" >&2
    exit 2
  fi
  work="$build/fuzz-work/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  seeds="$root/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  "$bin" "$work/corpus" $seeds -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 >"$work/log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-8s %12s %10s %8s  %s\n' target executions seconds corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  work="$build/fuzz-work/$t"
  wait "${pids[$i]}"
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -1)
  found=$(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | head -1)
  result=ok
  if [ $rc -ne 0 ] || [ -n "$found" ]; then
    result="FAILED (exit $rc) ${found:-see $work/log}"
    status=1
  fi
  printf '%-8s %12s %10s %8s  %s\n' "$t" "${execs:-?}" "${took:-?}" "$(ls "$work/corpus" | wc -l)" "$result"
done
if [ $status -ne 0 ]; then
  echo
  for t in "${targets[@]}"; do
    log="$build/fuzz-work/$t/log"
    if grep -qE 'ERROR|invariant broken|runtime error' "$log"; then
      echo "--- $t ($log)"
      grep -E -A12 'invariant broken|runtime error|ERROR: ' "$log" | head -30
    fi
  done
fi
exit $status
