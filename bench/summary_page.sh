#!/usr/bin/env bash
# The summary page's size and how long headless Chromium takes to draw it,
# for simulated inputs of 4 colour groups and a growing number of mutations.
#   bench/summary_page.sh [MUTATIONS ...]     default: 100 300 301 1000 10000
# OLD=path/to/quellix also measures another build on the same inputs.
# Draw time: the median of ROUNDS (default 3) screenshots of the page less
# the median for an empty page, each in a fresh browser profile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/out/summary
mkdir -p "$out"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 300 301 1000 10000)
rounds=${ROUNDS:-3}
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "needs chromium (Debian package chromium)"; exit 2; }

echo "== building the current version"
cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DQUELLIX_BUILD_TESTS=OFF > /dev/null
cmake --build "$out/build" -j"${JOBS:-6}" --target quellix quellix-simulate > /dev/null
new=$out/build/src/quellix
sim=$out/build/src/sim/quellix-simulate

now() { perl -MTime::HiRes=time -e 'printf "%.6f\n", time'; }
# draw PAGE: median seconds of a headless screenshot of PAGE
draw() {
  local page=$1 times=() k
  for ((k = 0; k < rounds; k++)); do
    local profile; profile=$(mktemp -d "$out/profile.XXXXXX")
    local start; start=$(now)
    timeout 300 "$browser" --headless --disable-gpu --no-sandbox --no-first-run --disable-extensions \
      --hide-scrollbars --user-data-dir="$profile" --window-size=1200,1800 --screenshot="$out/shot.png" \
      "file://$page" > /dev/null 2>&1
    local end; end=$(now)
    rm -rf "$profile"
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo '<!DOCTYPE html><html><body></body></html>' > "$out/empty.html"
empty=$(draw "$out/empty.html")
echo "empty page: $empty s"

printf '%-10s %-8s %10s %10s %12s\n' mutations build "page MB" "shown" "draw s"
for n in "${sizes[@]}"; do
  dir=$out/n$n
  if [ ! -f "$dir/s_trees.txt" ]; then
    mkdir -p "$dir"
    "$sim" --seed 3 --samples 16 --cells 1-4 --groups 4 --mutations "$n" --trees 100 --out "$dir/s" > /dev/null
  fi
  for build in new ${OLD:+old}; do
    bin=$new
    [ "$build" = old ] && bin=$OLD
    rm -rf "$dir/$build"; mkdir -p "$dir/$build"
    cp "$dir/s_trees.txt" "$dir/$build/trees.txt"
    (cd "$dir/$build" && "$bin" -i ../s_counts.tsv -description ../s_description.tsv -samples trees.txt -html \
       < /dev/null > /dev/null 2>&1)
    page=$dir/$build/trees_summary.html
    shown=$(grep -oE '[0-9]+ of [0-9]+ mutations pair' "$page" | awk '{ printf "%s%s", sep, $1; sep = "," }' || true)
    seconds=$(draw "$page")
    awk -v n="$n" -v b="$build" -v bytes="$(wc -c < "$page")" -v shown="${shown:--}" -v t="$seconds" -v e="$empty" \
      'BEGIN { printf "%-10s %-8s %10.2f %10s %12.2f\n", n, b, bytes / 1e6, shown, t - e }'
  done
done
