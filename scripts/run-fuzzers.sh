#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every libFuzzer target of a fuzz build for a bounded time, all at once,
# starting from the committed seed corpus.
#
#   scripts/run-fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]
#
# BUILD_DIR is a build of the fuzz preset (build/fuzz); SECONDS per target
# (default 60); TARGET names (decoder encoder lsf probe stream stream_decoder tool) limit
# the run. Without FUZZ_JOBS each target is one process and the first
# finding ends it. With FUZZ_JOBS=N (a long campaign on N cores) the N
# workers are shared out among the targets, each running libFuzzer's
# -fork mode, which goes on after a crash, leak or timeout and keeps every
# one. Seeds come from fuzz/corpus/<target>/ and are not modified: inputs the
# fuzzer finds go to BUILD_DIR/fuzz-work/<target>/corpus, findings
# (crash-*, leak-*, timeout-*, oom-*) to BUILD_DIR/fuzz-work/<target>/findings
# (or $FUZZ_FINDINGS/<target>). A finding fails the run; add it to
# fuzz/corpus/<target>/ with the fix and a named regression test.
set -uo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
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
# Reports from inside libraries we do not build are listed in fuzz/asan.supp.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1:suppressions=$root/fuzz/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

jobs=${FUZZ_JOBS:-0}
fork_args=()
if [ "$jobs" -gt 0 ]; then
  per_target=$(( jobs / ${#targets[@]} ))
  [ "$per_target" -ge 1 ] || per_target=1
  fork_args=(-fork="$per_target" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  echo "run-fuzzers: ${#targets[@]} targets, $per_target workers each, ${seconds} s"
fi

pids=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "run-fuzzers: $bin is missing" >&2
    exit 2
  fi
  work="$build/fuzz-work/$t"
  findings="${FUZZ_FINDINGS:+$FUZZ_FINDINGS/$t}"
  findings="${findings:-$work/findings}"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$findings"
  seeds="$root/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  "$bin" "$work/corpus" $seeds -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 "${fork_args[@]}" >"$work/log" 2>&1 &
  pids+=($!)
done

status=0
printf '%-8s %12s %10s %8s %8s  %s\n' target executions seconds coverage corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  work="$build/fuzz-work/$t"
  wait "${pids[$i]}"
  rc=$?
  findings="${FUZZ_FINDINGS:+$FUZZ_FINDINGS/$t}"
  findings="${findings:-$work/findings}"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -1)
  if [ -z "$execs" ]; then  # -fork: the last status line counts the runs of all workers
    execs=$(sed -n 's/^#\([0-9]*\): cov: .* time: \([0-9]*\)s.*/\1/p' "$work/log" | tail -1)
    took=$(sed -n 's/^#\([0-9]*\): cov: .* time: \([0-9]*\)s.*/\2/p' "$work/log" | tail -1)
  fi
  cov=$(grep -oE 'cov: [0-9]+' "$work/log" | tail -1 | cut -d' ' -f2)
  found=$(ls "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* 2>/dev/null | head -1)
  result=ok
  if [ $rc -ne 0 ] || [ -n "$found" ]; then
    n=$(ls "$findings" | wc -l)
    result="FAILED (exit $rc) ${found:-see $work/log}${found:+ ($n findings)}"
    status=1
  fi
  printf '%-8s %12s %10s %8s %8s  %s\n' "$t" "${execs:-?}" "${took:-?}" "${cov:-?}" "$(ls "$work/corpus" | wc -l)" "$result"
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
