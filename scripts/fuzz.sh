#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang 14) and runs each of them:
#   scripts/fuzz.sh [seconds per target, default 60]
# Two targets run at a time (TERVOX_FUZZ_JOBS changes that). Fails when any target
# crashes, leaks, times out or runs out of memory; the input that did it is kept
# under tests/fuzz_regressions/<target>/ (TERVOX_FUZZ_FINDINGS names another
# folder), where the normal test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
findings="${TERVOX_FUZZ_FINDINGS:-tests/fuzz_regressions}"
jobs="${TERVOX_FUZZ_JOBS:-2}"
# The targets as the build names them.
read -ra targets <<<"$(sed -n 's/^set(tervox_fuzz_targets \(.*\))$/\1/p' fuzz/targets.cmake)"

scripts/ensure_packages.sh
scripts/apt_install.sh clang-14 libclang-rt-14-dev llvm-14

cmake --preset fuzz
cmake --build --preset fuzz
bin=build/fuzz/fuzzers
work=build/fuzz/runs
rm -rf "$work/seeds" "$work/logs" "$work/tmp"
mkdir -p "$work/logs" "$work/tmp"
# The targets' scratch files; a fuzzer that stops at its time limit leaves them.
export TMPDIR="$PWD/$work/tmp"
"$bin/tervox-fuzz-seeds" "$work/seeds"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}"

# One target: its own growing corpus beside the fresh seeds; exit status to a file.
run_target() {
  local target=$1
  mkdir -p "$work/corpus/$target" "$findings/$target"
  local status=0
  "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -max_len=8192 -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$findings/$target/" \
    "$work/corpus/$target" "$work/seeds/$target" >"$work/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/logs/$target.status"
}

start=$(date +%s)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
printf '%-20s %12s %10s  %s\n' target execs execs/s result
for target in "${targets[@]}"; do
  log="$work/logs/$target.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ "$(cat "$work/logs/$target.status")" = 0 ]; then
    result=ok
  else
    failed=1
    result="FAILED: $(grep -m1 -E 'ERROR: |SUMMARY: |contract broken' "$log" || echo "exit status $(cat "$work/logs/$target.status")")"
    result="$result; input: $(sed -n "s/.*Test unit written to //p" "$log" | head -1); log: $log"
  fi
  printf '%-20s %12s %10s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "$result"
done
rm -rf "$work/tmp"
echo "fuzzing took $(( $(date +%s) - start )) s"
exit $failed
