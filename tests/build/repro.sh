#!/usr/bin/env bash
# The numbers must not depend on the build: builds quellix with -O0, -O2 and
# -O3 -march=native, with g++ and with clang++ (six builds in a temp dir),
# runs each on the examples with -threads 1, with -threads 4 and with
# -threads 4 -consensus -html, and with -threads 1 and each path of the
# column sums forced (QUELLIX_SUM_KERNEL=plain, avx2, avx512, where the
# processor has it), and compares standard output, standard error,
# exit status and every report file byte for byte across all builds (and
# across the thread counts). Exits non-zero on any difference.
#   tests/build/repro.sh          (QUELLIX_REPRO_KEEP=1 keeps the temp dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# processors: nproc on Linux, sysctl on macOS
if command -v nproc > /dev/null; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu 2> /dev/null || echo 2); fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-repro.XXXXXX")
if [ "${QUELLIX_REPRO_KEEP:-0}" = 1 ]; then
  echo "keeping $work"
else
  trap 'rm -rf "$work"' EXIT
fi

compilers=()
for cxx in g++ clang++; do
  if command -v "$cxx" > /dev/null; then
    compilers+=("$cxx")
  else
    echo "repro: $cxx not found" >&2
    exit 1
  fi
done
levels=("O0:-O0" "O2:-O2" "O3native:-O3 -march=native")

builds=()
for cxx in "${compilers[@]}"; do
  for level in "${levels[@]}"; do
    name=${cxx%++}-${level%%:*}
    flags=${level#*:}
    # clang for Arm (Apple silicon) may refuse -march=native; -mcpu=native is its equivalent
    if [[ $flags == *-march=native* ]] &&
      ! echo 'int main() {}' | "$cxx" -march=native -x c++ -c -o /dev/null - 2> /dev/null; then
      echo "repro: $cxx does not take -march=native; using -mcpu=native"
      flags=${flags/-march=native/-mcpu=native}
    fi
    dir=$work/build-$name
    echo "repro: building $name ($cxx $flags)"
    # Build type None: CMAKE_CXX_FLAGS is all the optimisation there is; the
    # project's own options (-ffp-contract=off -fno-fast-math) are added to it.
    cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_CXX_FLAGS="$flags" -DQUELLIX_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$dir.configure.log"
    cmake --build "$dir" -j"$jobs" --target quellix > "$dir.build.log" 2>&1 || {
      cat "$dir.build.log" >&2
      exit 1
    }
    # the flags asked for, and the project's, reach every compile
    commands=$dir/compile_commands.json
    total=$(grep -c '"command"' "$commands")
    for want in "$flags" "-ffp-contract=off" "-fno-fast-math"; do
      got=$(grep '"command"' "$commands" | grep -cF -- " $want ") || true
      if [ "$got" != "$total" ]; then
        echo "repro: $name: '$want' in $got of $total compile commands" >&2
        exit 1
      fi
    done
    builds+=("$name")
  done
done

# run NAME BUILD ARGS...: one run in a scratch dir of its own, with the tree
# file copied there so that the reports land beside it.
run() {
  local label=$1 build=$2
  shift 2
  local out=$work/runs/$build/$label
  mkdir -p "$out/files"
  cp "$root/examples/example_trees.txt" "$out/files/"
  (cd "$out/files" && "$work/build-$build/src/quellix" -i "$root/examples/example_counts.tsv" \
    -description "$root/examples/example_description.tsv" -samples example_trees.txt "$@" \
    < /dev/null > "$out/stdout" 2> "$out/stderr"; echo $? > "$out/status")
}

for build in "${builds[@]}"; do
  run threads1 "$build" -threads 1
  run threads4 "$build" -threads 4
  run summaries "$build" -threads 4 -consensus -html
  # each path of the column sums forced, where the build and the processor have it
  for kernel in plain avx2 avx512; do
    export QUELLIX_SUM_KERNEL=$kernel
    run "sums-$kernel" "$build" -threads 1
    unset QUELLIX_SUM_KERNEL
    if grep -q 'cannot run it' "$work/runs/$build/sums-$kernel/stderr"; then
      echo "repro: $build: no $kernel column sums here"
      rm -rf "$work/runs/$build/sums-$kernel"
    fi
  done
done

reference=${builds[0]}
if [ "$(cat "$work/runs/$reference/threads1/status")" != 0 ]; then
  echo "repro: the $reference run failed:" >&2
  cat "$work/runs/$reference/threads1/stderr" >&2
  exit 1
fi
reports=$(cd "$work/runs/$reference/summaries/files" && ls | grep -c '^example_trees_') || true
if [ "$reports" -lt 7 ]; then
  echo "repro: only $reports report files written" >&2
  exit 1
fi

status=0
# same: compare one run with the reference run
same() {
  local a=$1 b=$2
  if ! diff -r "$a" "$b" > "$work/diff"; then
    echo "repro: DIFFERENT: ${a#"$work"/runs/} and ${b#"$work"/runs/}"
    head -20 "$work/diff"
    status=1
  fi
}
for build in "${builds[@]}"; do
  same "$work/runs/$reference/threads1" "$work/runs/$build/threads1"
  same "$work/runs/$reference/threads1" "$work/runs/$build/threads4"
  same "$work/runs/$reference/summaries" "$work/runs/$build/summaries"
  for kernel in plain avx2 avx512; do
    if [ -d "$work/runs/$build/sums-$kernel" ]; then
      same "$work/runs/$reference/threads1" "$work/runs/$build/sums-$kernel"
    fi
  done
done
if [ $status = 0 ]; then
  echo "repro: ${#builds[@]} builds x 3 runs and each forced column-sum path, every output byte the same"
fi
exit $status
