#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS.
#   fuzz/run.sh SECONDS
# Fails when a target finds a crash, a sanitizer report, an exception other
# than QuellixError, a hang (over 10 s on one input) or a memory blow-up
# (over 2 GB). The input that showed it is left in
# build-fuzz/artifacts/TARGET/; copy it to fuzz/regressions/TARGET/ so that
# the test suite replays it. New inputs the fuzzer finds stay in
# build-fuzz/corpus/TARGET/; the seeds in fuzz/corpus/ are never written.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
# parallel jobs: JOBS when set (run-tests.sh passes its own on), else the
# processors (nproc on Linux, sysctl on macOS)
if command -v nproc > /dev/null; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu 2> /dev/null || echo 2); fi
jobs=${JOBS:-$jobs}
targets=(read_counts description tree_line)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DQUELLIX_FUZZ=ON -DQUELLIX_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  log=$build/fuzz_$target.log
  echo "fuzzing $target for ${seconds}s (log: $log)"
  # A run of its own per target: one at a time keeps the log of a finding
  # whole; -fork is not used so that the first finding stops the run.
  if "$build/fuzz/fuzz_$target" "$corpus" "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 > "$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 | sed 's/^/  /'
  else
    echo "  $target FOUND A FAULT:"
    grep -E 'ERROR|runtime error|terminate|Timeout|out-of-memory|Test unit written' "$log" | head -10 | sed 's/^/    /'
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzzing: no findings"
