#!/usr/bin/env bash
# The reports read by the tools researchers use, each where it is installed:
#   tools.sh dendropy QUELLIX SIMULATE EXAMPLES_DIR   DendroPy's majority-rule consensus of the
#                                                     trees = PREFIX_consensus.nwk
#   tools.sh ape      QUELLIX SIMULATE EXAMPLES_DIR   R's ape::read.tree reads PREFIX_consensus.nwk
#   tools.sh pandas   QUELLIX SIMULATE EXAMPLES_DIR   pandas reads every report
# Each runs quellix with the opt-in reports on the examples, on their first
# two trees (clades of exactly half the trees; too few for -convergence) and
# on a simulated data set.
# Prints "skipped: ..." and exits 0 where the tool is missing.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 dendropy|ape|pandas QUELLIX SIMULATE EXAMPLES_DIR" >&2
  exit 2
fi
kind=$1 quellix=$2 simulate=$3 examples=$4
here=$(cd "$(dirname "$0")" && pwd)

# a python3 that has module $1
python_with() {
  local candidate
  for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" > /dev/null 2>&1 && "$candidate" -c "import $1" > /dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}
case $kind in
  dendropy) python=$(python_with dendropy) || { echo "skipped: DendroPy not found (Debian: python3-dendropy)"; exit 0; } ;;
  pandas) python=$(python_with pandas) || { echo "skipped: pandas not found (Debian: python3-pandas)"; exit 0; } ;;
  ape)
    Rscript -e 'library(ape)' > /dev/null 2>&1 || { echo "skipped: R's ape not found (Debian: r-cran-ape)"; exit 0; }
    python=$(python_with os) || { echo "skipped: no python3"; exit 0; }
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# data sets: NAME COUNTS DESCRIPTION TREES
mkdir -p "$work/sim"
"$simulate" --seed 11 --samples 10 --cells 1-3 --groups 3 --mutations 30 --trees 60 --nni 12 --out "$work/sim/run" ||
  fail "quellix-simulate failed"
head -2 "$examples/example_trees.txt" > "$work/two_trees.txt"
sets=("examples $examples/example_counts.tsv $examples/example_description.tsv $examples/example_trees.txt"
  "two_trees $examples/example_counts.tsv $examples/example_description.tsv $work/two_trees.txt"
  "simulated $work/sim/run_counts.tsv $work/sim/run_description.tsv $work/sim/run_trees.txt")

for set in "${sets[@]}"; do
  read -r name counts description trees <<< "$set"
  out=$work/$name
  mkdir -p "$out"
  # every opt-in report; the convergence report of one chain needs 4 trees
  convergence=
  [ "$(wc -l < "$trees")" -lt 4 ] || convergence=-convergence
  "$quellix" -i "$counts" -description "$description" -samples "$trees" -o "$out/run" \
    -consensus -html -placements $convergence < /dev/null > "$out/trace.txt" 2> "$out/errors.txt" ||
    fail "quellix on $name: $(head -3 "$out/errors.txt")"
  case $kind in
    dendropy)
      "$python" "$here/trees_newick.py" "$description" "$trees" > "$out/trees.nwk"
      "$python" "$here/dendropy_consensus.py" "$out/trees.nwk" "$out/run_consensus.nwk" ||
        fail "DendroPy on $name"
      ;;
    ape)
      "$python" "$here/trees_newick.py" "$description" > "$out/cells.txt"
      Rscript "$here/ape_read_tree.R" "$out/run_consensus.nwk" "$out/cells.txt" || fail "ape on $name"
      ;;
    pandas)
      "$python" "$here/read_reports.py" "$out/run" "$counts" "$description" || fail "pandas on $name"
      ;;
  esac
done
echo "ok: $kind read the reports of ${#sets[@]} runs"
