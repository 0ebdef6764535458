#!/usr/bin/env bash
# Builds quellix and its tests and runs the whole test suite, in stages:
#   setup       installs zlib's headers, GoogleTest, clang++, Graphviz,
#               Chromium, htslib, bcftools, bgzip, Biopython, help2man and
#               man, DendroPy, pandas, R's ape and coda and Snakemake where they are
#               missing (as root)
#   plain       Release build in build/, every test
#   portable    the same with QUELLIX_PORTABLE=ON in build-portable/: the
#               portable fallbacks a macOS build uses, on Linux
#   sanitized   the same tests built with AddressSanitizer and
#               UndefinedBehaviorSanitizer in build-asan/; any report fails
#   fuzz        each reader's fuzz target for 60 s (fuzz/run.sh; needs clang++)
#   repro       six builds give the same output bytes (tests/build/repro.sh)
# Every stage runs; the script fails when any of them failed.
#   JOBS=N ./run-tests.sh    at most N compiles and N tests at a time
#                            (default: every processor)
set -euo pipefail
cd "$(dirname "$0")"
# parallel jobs of the builds, the tests and the scripts below: JOBS=N
# when set, else the processors (nproc on Linux, sysctl on macOS)
if command -v nproc > /dev/null; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu 2> /dev/null || echo 2); fi
case ${JOBS:-$jobs} in
  '' | *[!0-9]* | 0*)
    echo "run-tests.sh: JOBS must be a whole number from 1 up, not '${JOBS}'" >&2
    exit 2
    ;;
esac
export JOBS=${JOBS:-$jobs}
jobs=$JOBS

failed=()
timings=()
# stage NAME COMMAND...: runs one stage, notes its time and whether it failed
stage() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    timings+=("$name $((SECONDS - start))s")
  else
    timings+=("$name $((SECONDS - start))s FAILED")
    failed+=("$name")
  fi
}

# Stage bodies chain with &&: inside "if" the shell's -e does not stop them.
plain() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
  cmake --build build -j"$jobs" &&
  ctest --test-dir build --output-on-failure -j"$jobs"
}

portable() {
  cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DQUELLIX_PORTABLE=ON &&
  cmake --build build-portable -j"$jobs" &&
  ctest --test-dir build-portable --output-on-failure -j"$jobs"
}

sanitized() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLIX_SANITIZE=ON &&
  cmake --build build-asan -j"$jobs" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
}

fuzz() {
  if command -v clang++ > /dev/null; then
    fuzz/run.sh 60
  else
    echo "skipping the fuzz targets: clang++ not found"
  fi
}

# zlib's headers for the build, Graphviz and Chromium for the picture tests,
# Biopython for the Newick test, htslib (and pkg-config to find it) for
# quellix-counts, bcftools and bgzip (tabix) for its tests, help2man for the
# man pages and man to check them, DendroPy, R's ape and pandas for the
# checks that researchers' tools read the reports, R's coda for the check of
# the convergence figures, Snakemake for the
# workflow's test, from the distribution's packages, where they are missing
# and this script may install them; without them those tests are skipped and
# quellix-counts is not built. zlib goes first and on its own, so that a failure of the others
# leaves it.
setup() {
  local missing=()
  command -v dot > /dev/null || missing+=(graphviz)
  command -v chromium > /dev/null || missing+=(chromium)
  command -v pkg-config > /dev/null || missing+=(pkg-config)
  [ -e /usr/include/htslib/vcf.h ] || missing+=(libhts-dev)
  command -v bcftools > /dev/null || missing+=(bcftools)
  command -v bgzip > /dev/null || missing+=(tabix)
  command -v clang++ > /dev/null || missing+=(clang)
  [ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  { python3 -c 'import Bio.Phylo' || /usr/bin/python3 -c 'import Bio.Phylo'; } > /dev/null 2>&1 || missing+=(python3-biopython)
  command -v help2man > /dev/null || missing+=(help2man)
  command -v man > /dev/null || missing+=(man-db)
  { python3 -c 'import dendropy' || /usr/bin/python3 -c 'import dendropy'; } > /dev/null 2>&1 || missing+=(python3-dendropy)
  { python3 -c 'import pandas' || /usr/bin/python3 -c 'import pandas'; } > /dev/null 2>&1 || missing+=(python3-pandas)
  Rscript -e 'library(ape)' > /dev/null 2>&1 || missing+=(r-cran-ape)
  Rscript -e 'library(coda)' > /dev/null 2>&1 || missing+=(r-cran-coda)
  command -v snakemake > /dev/null || missing+=(snakemake)
  if [ -f /usr/include/zlib.h ] && [ ${#missing[@]} = 0 ]; then return 0; fi
  if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    apt-get update -qq || echo "apt-get update failed"
    [ -f /usr/include/zlib.h ] ||
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zlib1g-dev > /dev/null ||
      echo "could not install zlib1g-dev: the build needs zlib's headers"
    if [ ${#missing[@]} != 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" > /dev/null ||
        echo "could not install ${missing[*]}: the tests that need them will be skipped"
    fi
  else
    echo "missing here: zlib headers or ${missing[*]}: the build needs zlib, the tests that need the others will be skipped"
  fi
  return 0
}

stage setup setup
stage plain plain
stage portable portable
stage sanitized sanitized
stage fuzz fuzz
stage repro tests/build/repro.sh

echo "=== stages"
printf '  %s\n' "${timings[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
