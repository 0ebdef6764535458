#!/usr/bin/env bash
# Builds quellix and the other programs (so that `cmake --install build`
# works after it) and runs quellix on the example data; the reports land in out/.
set -euo pipefail
cd "$(dirname "$0")"
# parallel jobs: JOBS when set, else the processors (nproc on Linux,
# sysctl on macOS)
if command -v nproc > /dev/null; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu 2> /dev/null || echo 2); fi
jobs=${JOBS:-$jobs}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
mkdir -p out
cp examples/example_trees.txt out/
cd out
../build/src/quellix -i ../examples/example_counts.tsv -description ../examples/example_description.tsv \
  -samples example_trees.txt < /dev/null > example_trace.txt
echo "trace in out/example_trace.txt; reports:"
ls -1 example_trees_*
