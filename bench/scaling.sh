#!/usr/bin/env bash
# Time per tree against the size of the input, one thread, for one or two
# programs: cells (balanced and chain-shaped trees), mutations, trees and
# samples at fixed cells. Inputs come from bench/shape_case.py (seeded).
#   bench/scaling.sh NEW [OLD]      prints one line per case: its size, the
#                                   seconds per tree of each program
# Single runs on a shared machine: take the figures to about 10-20%.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
new=$1
old=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
# one run: prints wall seconds per tree
per_tree() {  # binary prefix trees
  local dir=$work/run
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$2_trees.txt" "$dir/t.txt"
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$1" -i "$2_counts.tsv" -description "$2_description.tsv" -samples t.txt -threads 1 \
     < /dev/null > /dev/null 2>&1) || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v t="$3" 'BEGIN { printf "%.4f", (e - s) / t }'
}
case_line() {  # label cells samples mutations trees shape
  local prefix=$work/$1
  python3 "$root/bench/shape_case.py" --cells "$2" --samples "$3" --mutations "$4" --trees "$5" --shape "$6" \
    --out "$prefix"
  printf '%-12s cells %5d samples %5d mutations %5d trees %3d %-12s new %8s s/tree' "$1" "$2" "$3" "$4" "$5" "$6" \
    "$(per_tree "$new" "$prefix" "$5")"
  [ -z "$old" ] || printf '   old %8s s/tree' "$(per_tree "$old" "$prefix" "$5")"
  echo
}
for shape in balanced caterpillar; do
  for cells in 500 1000 2000 4000; do
    case_line "cells-${shape:0:3}" "$cells" $((cells * 2 / 5)) 300 4 "$shape"
  done
done
for mutations in 250 500 1000 2000; do case_line mutations 1000 400 "$mutations" 4 balanced; done
for trees in 4 8 16 32; do case_line trees 1000 400 300 "$trees" balanced; done
for samples in 100 250 500 1000; do case_line samples 1000 "$samples" 300 4 balanced; done
