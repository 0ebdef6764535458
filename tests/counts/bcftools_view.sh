#!/usr/bin/env bash
# bcftools reads the simulator's VCF, and its own BCF and bgzip output of it
# give quellix-counts the simulator's count table back, byte for byte.
# Usage: bcftools_view.sh SIMULATE COUNTS
set -euo pipefail
simulate=$1
counts=$2
if ! command -v bcftools > /dev/null; then
  echo "skipped: bcftools not installed"
  exit 0
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/quellix-bcftools-XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$simulate" --seed 23 --samples 6 --mutations 50 --vcf --out "$dir/sim"
bcftools view "$dir/sim_reads.vcf" > "$dir/view.vcf"
[ "$(grep -vc '^#' "$dir/view.vcf")" = 50 ] || { echo "bcftools view did not give 50 records"; exit 1; }
bcftools view -Ob -o "$dir/sim.bcf" "$dir/sim_reads.vcf"
"$counts" -description "$dir/sim_description.tsv" "$dir/sim.bcf" > "$dir/from_bcf.tsv"
cmp "$dir/from_bcf.tsv" "$dir/sim_counts.tsv"
bcftools view -Oz "$dir/sim_reads.vcf" | "$counts" -description "$dir/sim_description.tsv" - > "$dir/from_gz.tsv"
cmp "$dir/from_gz.tsv" "$dir/sim_counts.tsv"
echo "bcftools read the VCF; its BCF and bgzip output give the count table back"
