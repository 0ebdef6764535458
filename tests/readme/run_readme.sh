#!/usr/bin/env bash
# Runs the shell blocks of README.md that are marked to run, in order, each
# in a fresh bash -e (a failing command fails the block; a pipe into head
# does not) from the root of a scratch copy of the sources, as a new user
# would type them after a clone: HOME is a scratch folder too, PATH is the
# system's with ~/.local/bin first (after the stand-ins below), and
# counts.tsv, samples.tsv and trees.txt are the examples, calls.vcf.gz their
# reads as a VCF. A block that fails fails the test, naming its README line.
#   tests/readme/run_readme.sh SIMULATE [README]
# SIMULATE a built quellix-simulate (it makes the VCF of the examples);
# README defaults to the repository's. JOBS=N is passed on to the blocks
# (run-example.sh builds with it); without it 4, as ctest runs other tests
# beside this one.
#
# A block opts in with a marker on the line before its fence:
#   <!-- readme-test: run -->
#   <!-- readme-test: run, needs dot python3:Bio -->   not run, with a note, where a
#                                   program (python3:MODULE, Rscript:PACKAGE) is missing
#   <!-- readme-test: not run: REASON -->          says why a command is not run here
# Blocks without a marker (data, output, another tool's syntax) are not run.
# Programs that open a window are stood in for: xdg-open only checks that
# its file is there.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SIMULATE [README]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
simulate=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=${2:-$root/README.md}
export JOBS=${JOBS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-readme.XXXXXX")
if [ "${QUELLIX_README_KEEP:-0}" = 1 ]; then echo "keeping $work"; else trap 'rm -rf "$work"' EXIT; fi
fail() {
  echo "FAIL: $*"
  exit 1
}

# the blocks and their markers: block_N.sh, with "# line L needs P..." first
mkdir -p "$work/blocks"
awk -v dir="$work/blocks" '
  function bad(text) { print "README line " NR ": " text > "/dev/stderr"; failed = 1; exit 1 }
  /^```/ {
    if (inside) { inside = 0; if (file != "") close(file); file = ""; next }
    inside = 1
    if (marker != "") {
      if (marker ~ /^run(, needs [A-Za-z0-9_.:\/+ -]+)?$/) {
        count++
        file = sprintf("%s/block_%03d.sh", dir, count)
        needs = marker; sub(/^run(, needs )?/, "", needs)
        print "# line " NR " needs " needs > file
      } else if (marker !~ /^not run: .+/) {
        bad("unknown marker \"" marker "\" (run; run, needs PROGRAM...; not run: REASON)")
      }
    }
    marker = ""
    next
  }
  inside { if (file != "") print > file; next }
  /^<!-- readme-test: .* -->$/ { marker = $0; sub(/^<!-- readme-test: /, "", marker); sub(/ -->$/, "", marker); markerLine = NR; next }
  /^<!-- readme-test/ { bad("a marker must read <!-- readme-test: ... --> alone on its line") }
  /[^[:space:]]/ { if (marker != "") bad("the marker of line " markerLine " is not followed by a code block"); }
  END { if (!failed && marker != "") bad("the last marker is not followed by a code block"); if (!failed && inside) bad("a code block is not closed") }
' "$readme" || fail "README markers"
blocks=("$work"/blocks/block_*.sh)
[ -e "${blocks[0]}" ] || fail "no block of $readme is marked to run"

# a scratch copy of the sources: the files git knows and new ones not ignored
repo=$work/repo
mkdir -p "$repo" "$work/home" "$work/stand-ins"
if git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
  (cd "$root" && git ls-files -z -c -o --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2> /dev/null) |
    tar -xf - -C "$repo"
else
  (cd "$root" && tar --exclude='./build*' --exclude='./out' -cf - .) | tar -xf - -C "$repo"
fi
# the inputs the README names
cp "$root/examples/example_counts.tsv" "$repo/counts.tsv"
cp "$root/examples/example_description.tsv" "$repo/samples.tsv"
cp "$root/examples/example_trees.txt" "$repo/trees.txt"
# examples/README.md's command, with --vcf
mkdir -p "$work/sim"
"$simulate" --seed 7 --samples 8 --cells 1-4 --wbc-fraction 0.2 --groups 3 --mutations 40 --trees 40 \
  --coverage 30 --error 0.01 --dropout 0.2 --omega 2.3 --vcf --out "$work/sim/example" ||
  fail "quellix-simulate did not make the VCF"
cmp -s "$work/sim/example_counts.tsv" "$repo/counts.tsv" || fail "the simulated VCF is not that of the examples"
if command -v bgzip > /dev/null; then
  bgzip -c "$work/sim/example_reads.vcf" > "$repo/calls.vcf.gz"
else
  gzip -c "$work/sim/example_reads.vcf" > "$repo/calls.vcf.gz"
fi
cat > "$work/stand-ins/xdg-open" << 'STAND_IN'
#!/bin/sh
# stands in for a browser: the file must be there
[ -s "$1" ] || { echo "xdg-open: $1 is not there" >&2; exit 1; }
STAND_IN
chmod +x "$work/stand-ins/xdg-open"
# The build without the unit tests: run-example.sh configures the folder again
# and keeps the setting, which saves building GoogleTest's programs here.
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release -DQUELLIX_BUILD_TESTS=OFF > "$work/configure.log" 2>&1 ||
  fail "configuring the scratch copy: $(tail -5 "$work/configure.log")"

path="$work/stand-ins:$work/home/.local/bin:/usr/local/bin:/usr/bin:/bin"
# whether NEED is there for the blocks: a program on their PATH or a path
# from the copy's root (build/src/counts/quellix-counts), python3:MODULE or
# Rscript:PACKAGE
there() {
  case $1 in
    python3:*) (cd "$repo" && PATH=$path python3 -c "import ${1#*:}") > /dev/null 2>&1 ;;
    Rscript:*) (cd "$repo" && PATH=$path Rscript -e "library(${1#*:})") > /dev/null 2>&1 ;;
    *) (cd "$repo" && PATH=$path command -v "$1") > /dev/null ;;
  esac
}

ran=0 skipped=0
for block in "${blocks[@]}"; do
  read -r _ _ line _ needs < "$block"
  missing=
  for need in $needs; do there "$need" || missing+=" $need"; done
  if [ -n "$missing" ]; then
    echo "README line $line: not run here, missing:$missing"
    skipped=$((skipped + 1))
    continue
  fi
  log=$block.log
  if ! (cd "$repo" && env HOME="$work/home" PATH="$path" bash -e "$block" < /dev/null > "$log" 2>&1); then
    echo "FAIL: the block at README line $line failed:"
    sed 's/^/    /' "$block" | tail -n +2
    echo "  its output (last lines):"
    tail -20 "$log" | sed 's/^/    /'
    exit 1
  fi
  ran=$((ran + 1))
done
[ "$skipped" = 0 ] || skipped_text=", $skipped not run for want of a program"
echo "ok: $ran README blocks ran as written${skipped_text:-}"
