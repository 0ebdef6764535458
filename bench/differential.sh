#!/usr/bin/env bash
# Runs the baseline and the current program on many random small inputs
# (bench/random_case.py) and fails on the first byte difference in standard
# output, standard error, exit status or any report. Where the current
# program differs on purpose it is checked for that instead: its warnings
# ("quellix: warning: ") are left out of standard error, and a tree-sample
# file without trees must stop it with exit status 1 and no report.
#   bench/differential.sh [CASES]     (default 200; needs python3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cases=${1:-200}
"$root/bench/run.sh" build > /dev/null   # builds both programs
out=$root/bench/out
new=$out/build-new/src/quellix
base=$out/baseline-$(tr -d '[:space:]' < "$root/bench/BASELINE")/build/src/quellix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seed in $(seq 1 "$cases"); do
  rm -rf "$work/a" "$work/b"; mkdir "$work/a" "$work/b"
  python3 "$root/bench/random_case.py" "$seed" "$work/a"
  cp "$work/a/"* "$work/b/"
  # a failing run is a result to compare, not the end of the script
  status=0
  (cd "$work/a" && "$base" -i c.tsv -description d.tsv -samples t.txt < /dev/null > stdout 2> stderr) || status=$?
  echo $status > "$work/a/status"
  status=0
  (cd "$work/b" && "$new" -i c.tsv -description d.tsv -samples t.txt -threads $((seed % 5 + 1)) < /dev/null \
     > stdout 2> stderr) || status=$?
  echo $status > "$work/b/status"
  grep -v '^quellix: warning: ' "$work/b/stderr" > "$work/b/stderr.kept" || true
  mv "$work/b/stderr.kept" "$work/b/stderr"
  if [ ! -s "$work/a/t.txt" ]; then
    if [ "$(cat "$work/b/status")" != 1 ] || ! grep -q 'the tree-sample file holds no tree' "$work/b/stderr" ||
      ls "$work/b" | grep -q '^t_'; then
      echo "case $seed: a file without trees did not stop the run"; exit 1
    fi
    continue
  fi
  if ! diff -r "$work/a" "$work/b" > /dev/null; then
    echo "case $seed differs:"; diff -r "$work/a" "$work/b" | head -10; exit 1
  fi
done
echo "$cases random cases: same bytes"
