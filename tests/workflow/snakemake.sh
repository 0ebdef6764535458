#!/usr/bin/env bash
# workflow/Snakefile on two simulated data sets: snakemake --cores 4 runs the
# chain (VCF, quellix-counts, quellix with the opt-in reports, Graphviz) for
# each, the second in 3 parts (its parts column) merged; the read-count
# tables are the simulator's, the reports those of quellix run by hand, the
# merged reports and trace byte for byte those of one run (but for the
# command line the DOT file and the summary page record), and a second run
# has nothing to do. Then the Slurm profile, both data sets in parts
# (--config parts=2 for the first), with sbatch stood in by a script that
# runs the job at once: one sbatch job per part, one for each data set's
# counts and one for its merge and picture; the same reports.
#   snakemake.sh QUELLIX QUELLIX_COUNTS SIMULATE SOURCE_DIR
# Prints "skipped: ..." and exits 0 without snakemake or Graphviz.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 QUELLIX QUELLIX_COUNTS SIMULATE SOURCE_DIR" >&2
  exit 2
fi
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
quellix=$(absolute "$1") counts=$(absolute "$2") simulate=$(absolute "$3") source=$(cd "$4" && pwd)
command -v snakemake > /dev/null || { echo "skipped: snakemake not found (Debian: snakemake)"; exit 0; }
command -v dot > /dev/null || { echo "skipped: Graphviz's dot not found (Debian: graphviz)"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-workflow.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# the programs on PATH, as the workflow takes them
mkdir -p "$work/bin" "$work/data"
ln -s "$quellix" "$work/bin/quellix"
ln -s "$counts" "$work/bin/quellix-counts"
export PATH="$work/bin:$PATH"

sets=(first second)
parts=("" 3)  # the parts column: empty, the config's (default 1: one run)
printf 'dataset\tvcf\tdescription\ttrees\tparts\n' > "$work/datasets.tsv"
seed=1
for set in "${sets[@]}"; do
  "$simulate" --seed $seed --samples 6 --cells 1-3 --mutations 25 --trees 30 --vcf --out "$work/data/$set" ||
    fail "quellix-simulate failed"
  printf '%s\tdata/%s_reads.vcf\tdata/%s_description.tsv\tdata/%s_trees.txt\t%s\n' "$set" "$set" "$set" "$set" \
    "${parts[seed - 1]}" >> "$work/datasets.tsv"
  seed=$((seed + 1))
done

# what quellix writes by hand for a data set: the reports that do not name
# the command line
by_hand() {
  local set=$1 out=$work/by_hand/$1
  mkdir -p "$out"
  quellix -i "$work/data/${set}_counts.tsv" -description "$work/data/${set}_description.tsv" \
    -samples "$work/data/${set}_trees.txt" -o "$out/$set" -consensus -html -placements -convergence \
    < /dev/null > /dev/null 2>&1 ||
    fail "quellix by hand on $set"
}
compare() {
  local results=$1 set report name
  for set in "${sets[@]}"; do
    cmp "$work/data/${set}_counts.tsv" "$results/$set/counts.tsv" ||
      fail "$results/$set/counts.tsv is not the simulator's table"
    for report in "$work/by_hand/$set"/*; do
      name=$(basename "$report")
      # these record the command line or the tree files' paths as given
      case $name in *_consensus.dot | *_summary.html | *_convergence.txt) continue ;; esac
      cmp "$report" "$results/$set/$name" || fail "$results/$set/$name differs from quellix run by hand"
    done
    [ -s "$results/$set/${set}_summary.html" ] || fail "no summary page for $set"
    [ -s "$results/$set/${set}_convergence.txt" ] || fail "no convergence report for $set"
    grep -q '<svg' "$results/$set/${set}_consensus.svg" || fail "no consensus picture for $set"
  done
}
for set in "${sets[@]}"; do by_hand "$set"; done

# A data set's results merged from N parts against one run of quellix on
# the same paths, in a copy of the folder: every report and the trace the
# same bytes, but for the command line line of the DOT file and the summary
# page.
command_line='^// command line: \|^<p>Command line: <code>'
same_as_one_run() {
  local results=$1 set=$2 parts=$3 one=$work/one/$1 file name k
  rm -rf "$one"
  mkdir -p "$one/$results/$set"
  cp -r "$work/data" "$one/data"
  cp "$work/$results/$set/counts.tsv" "$one/$results/$set/"
  (cd "$one" && quellix -i "$results/$set/counts.tsv" -description "data/${set}_description.tsv" \
    -samples "data/${set}_trees.txt" -o "$results/$set/$set" -consensus -html -placements -convergence \
    < /dev/null > "$results/$set/trace.txt" 2> /dev/null) || fail "one run of $set"
  for k in $(seq 1 "$parts"); do
    [ -s "$work/$results/$set/$set.part$k-of-$parts.qxstate" ] || fail "$results/$set: no state file of part $k/$parts"
  done
  for file in "$one/$results/$set"/*; do
    name=$(basename "$file")
    cmp -s <(grep -v "$command_line" "$file") <(grep -v "$command_line" "$work/$results/$set/$name") ||
      fail "$results/$set/$name, merged from $parts parts, differs from one run's"
  done
  grep -q '^// command line: quellix -threads [0-9]* -merge ' "$work/$results/$set/${set}_consensus.dot" ||
    fail "$results/$set/${set}_consensus.dot does not record the merge"
}

cd "$work"
snakemake --snakefile "$source/workflow/Snakefile" --cores 4 > local.log 2>&1 ||
  fail "snakemake --cores 4 failed: $(tail -20 local.log)"
compare "$work/results"
same_as_one_run results second 3
ls results/first | grep -q qxstate && fail "the first data set, of one part, was run in parts"
snakemake --snakefile "$source/workflow/Snakefile" --cores 4 > again.log 2>&1 || fail "the second run failed"
grep -q "Nothing to be done" again.log || fail "the second run did work again: $(tail -5 again.log)"

# the Slurm profile, sbatch a stand-in that runs the job script at once
cat > bin/sbatch << 'SBATCH'
#!/usr/bin/env bash
echo "$*" >> "$SBATCH_LOG"
n=$(wc -l < "$SBATCH_LOG")
(bash "${!#}" > "$SBATCH_LOG.job$n" 2>&1 &)
echo "$n"
SBATCH
chmod +x bin/sbatch
export SBATCH_LOG=$work/sbatch.log
timeout 600 snakemake --snakefile "$source/workflow/Snakefile" --profile "$source/workflow/profiles/slurm" \
  --config results=slurm_results parts=2 --latency-wait 5 > slurm.log 2>&1 ||
  fail "snakemake with the Slurm profile failed: $(tail -20 slurm.log)"
# 2 + 3 parts, and per data set its counts and its merge with the picture
jobs=$(wc -l < "$SBATCH_LOG")
part_jobs=$(grep -c 'snakejob\.part\.' "$SBATCH_LOG" || true)
[ "$jobs" = 9 ] && [ "$part_jobs" = 5 ] || fail "$jobs sbatch jobs, $part_jobs of one part, not 9 and 5: $(cat "$SBATCH_LOG")"
compare "$work/slurm_results"
same_as_one_run slurm_results first 2
same_as_one_run slurm_results second 3
echo "ok: the workflow ran ${#sets[@]} data sets with --cores 4 (one in 3 parts) and in parts as ${jobs} Slurm jobs"
