#!/usr/bin/env bash
# Benchmark: times quellix against the straightforward version named in
# bench/BASELINE on generated inputs, and fails on any byte difference.
#   bench/run.sh [CASE ...]      cases: A B Ccut C W scaling ceiling cpus chains parts build (default: A B Ccut C scaling)
# Prints wall time, time per tree and peak resident memory for each run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/out
mkdir -p "$out/runs"
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(A B Ccut C scaling)
# processors: nproc on Linux, sysctl on macOS
if command -v nproc > /dev/null; then jobs=$(nproc); else jobs=$(sysctl -n hw.ncpu 2> /dev/null || echo 2); fi
# Peak memory comes from GNU time; without it (macOS) only the wall time is
# taken. Wall clocks: bash 5's EPOCHREALTIME, else perl's.
if /usr/bin/time -f '%e %M' -o /dev/null true 2> /dev/null; then
  gnu_time=1
else
  gnu_time=0
  echo "note: GNU time not found: peak memory is not measured"
fi
now() { perl -MTime::HiRes=time -e 'printf "%.6f\n", time'; }

echo "== building the current version"
cmake -S "$root" -B "$out/build-new" -DCMAKE_BUILD_TYPE=Release -DQUELLIX_BUILD_TESTS=OFF > /dev/null
cmake --build "$out/build-new" -j"$jobs" --target quellix quellix-simulate > /dev/null
new=$out/build-new/src/quellix
sim=$out/build-new/src/sim/quellix-simulate

baseline_commit=$(tr -d '[:space:]' < "$root/bench/BASELINE")
base=$out/baseline-$baseline_commit/build/src/quellix
if [ ! -x "$base" ]; then
  echo "== building the baseline $baseline_commit"
  rm -rf "$out/baseline-$baseline_commit"
  git -C "$root" worktree add --detach -f "$out/baseline-$baseline_commit" "$baseline_commit" > /dev/null
  cmake -S "$out/baseline-$baseline_commit" -B "$out/baseline-$baseline_commit/build" -DCMAKE_BUILD_TYPE=Release \
    -DQUELLIX_BUILD_TESTS=OFF > /dev/null
  cmake --build "$out/baseline-$baseline_commit/build" -j"$jobs" --target quellix > /dev/null
fi

# inputs, all seeded
make_case() {  # name, simulator arguments...
  local name=$1; shift
  [ -f "$out/$name/${name}_trees.txt" ] && return
  mkdir -p "$out/$name"
  "$sim" "$@" --out "$out/$name/$name" > /dev/null
}
make_case A --seed 11 --samples 16 --cells 1-4 --wbc-fraction 0.2 --groups 3 --mutations 1000 --trees 200
make_case B --seed 11 --samples 16 --cells 1-4 --wbc-fraction 0.2 --groups 3 --mutations 1000 --trees 200 --fixed-rates
make_case Ccut --seed 5 --samples 40 --cells 1-4 --groups 3 --mutations 2000 --trees 100
make_case C --seed 5 --samples 40 --cells 1-4 --groups 3 --mutations 10000 --trees 1000
make_case W --seed 5 --samples 40 --cells 1-4 --groups 3 --mutations 16000 --trees 20

# the tree files of a run: trees.txt, a copy of the case's, unless set otherwise
trees_args=(-samples trees.txt)
# run BINARY CASE LABEL [ARGS...]: runs in a fresh folder, prints the figures
run() {
  local bin=$1 name=$2 label=$3; shift 3
  local dir=$out/runs/$name-$label
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$out/$name/${name}_trees.txt" "$dir/trees.txt"
  if [ $gnu_time = 1 ]; then
    (cd "$dir" && /usr/bin/time -f "%e %M" -o ../$name-$label.time "$bin" -i "$out/$name/${name}_counts.tsv" \
       -description "$out/$name/${name}_description.tsv" "${trees_args[@]}" "$@" < /dev/null > stdout 2> stderr) || true
  else
    local start=${EPOCHREALTIME:-$(now)}
    (cd "$dir" && "$bin" -i "$out/$name/${name}_counts.tsv" \
       -description "$out/$name/${name}_description.tsv" "${trees_args[@]}" "$@" < /dev/null > stdout 2> stderr) || true
    local end=${EPOCHREALTIME:-$(now)}
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f 0\n", e - s }' > "$out/runs/$name-$label.time"
  fi
  local trees; trees=$(wc -l < "$dir/trees.txt")
  read -r wall kb < "$out/runs/$name-$label.time"
  awk -v l="$name $label" -v w="$wall" -v kb="$kb" -v t="$trees" \
    'BEGIN { printf "%-22s wall %8.2f s   per tree %8.2f ms   peak ", l, w, 1000 * w / t
             if (kb > 0) printf "%8.1f MB\n", kb / 1024; else print "     n/a" }'
  echo "$wall" > "$dir.wall"
}
# timed_run BINARY CASE LABEL [ARGS...]: runs in a fresh folder, prints the wall seconds
# (on processor $pin alone when pin is set)
timed_run() {
  local bin=$1 name=$2 label=$3; shift 3
  local dir=$out/runs/$name-$label
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$out/$name/${name}_trees.txt" "$dir/trees.txt"
  local start=${EPOCHREALTIME:-$(now)}
  (cd "$dir" && ${pin:+taskset -c "$pin"} "$bin" -i "$out/$name/${name}_counts.tsv" \
     -description "$out/$name/${name}_description.tsv" -samples trees.txt "$@" < /dev/null > stdout 2> stderr) || true
  local end=${EPOCHREALTIME:-$(now)}
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# pair_ratio A B: the median of the ratios B / A of the runs paired line by line
pair_ratio() { median <(paste "$1" "$2" | awk '{ print $2 / $1 }'); }
same() {  # two run folders
  if diff -r "$out/runs/$1" "$out/runs/$2" > /dev/null; then
    echo "   bytes: $1 = $2"
  else
    echo "   BYTES DIFFER: $1 vs $2"; diff -r "$out/runs/$1" "$out/runs/$2" | head -5; exit 1
  fi
}
ratio() { awk -v a="$(cat "$out/runs/$1.wall")" -v b="$(cat "$out/runs/$2.wall")" 'BEGIN { printf "   speed-up %.1fx\n", a / b }'; }

for c in "${cases[@]}"; do
  case $c in
    A|B|Ccut)
      run "$base" "$c" baseline
      run "$new" "$c" threads1 -threads 1
      same "$c-baseline" "$c-threads1"; ratio "$c-baseline" "$c-threads1"
      run "$new" "$c" default
      same "$c-baseline" "$c-default"; ratio "$c-baseline" "$c-default" ;;
    C|W)
      run "$new" "$c" threads1 -threads 1
      run "$new" "$c" default
      same "$c-threads1" "$c-default"; ratio "$c-threads1" "$c-default" ;;
    scaling)
      # A single run is timed to 10 ms and moves with the shared machine:
      # take rounds of runs with 1, 2, 4 and 8 threads in turn, each in a
      # fresh folder and timed to the millisecond, and compare medians.
      rounds=${SCALING_ROUNDS:-9}
      counts=()
      for t in 1 2 4 8; do [ "$t" -le "$jobs" ] && counts+=("$t"); done
      for t in "${counts[@]}"; do : > "$out/runs/A-scaling$t.walls"; done
      for r in $(seq 1 "$rounds"); do
        for t in "${counts[@]}"; do
          timed_run "$new" A "scaling$t" -threads "$t" >> "$out/runs/A-scaling$t.walls"
        done
      done
      one=$(median "$out/runs/A-scaling1.walls")
      for t in "${counts[@]}"; do
        [ "$t" = 1 ] || same A-scaling1 "A-scaling$t"
        awk -v t="$t" -v w="$(median "$out/runs/A-scaling$t.walls")" -v one="$one" -v r="$rounds" \
          'BEGIN { printf "A %d thread%s  median of %d  wall %7.3f s   speed-up %.2fx (target %.1fx)\n", t, t == 1 ? " " : "s", r, w, one / w, t == 1 ? 1 : 0.7 * t }'
      done ;;
    ceiling)
      # N independent one-thread runs side by side: what N threads could give
      # on this machine at best, with nothing shared and nothing serial.
      # Rounds of one run alone and N at once, medians of each.
      rounds=${SCALING_ROUNDS:-9}
      counts=()
      for t in 2 4 8; do [ "$t" -le "$jobs" ] && counts+=("$t"); done
      : > "$out/runs/A-alone.walls"
      for t in "${counts[@]}"; do : > "$out/runs/A-copies$t.walls"; done
      for r in $(seq 1 "$rounds"); do
        timed_run "$new" A alone -threads 1 >> "$out/runs/A-alone.walls"
        for t in "${counts[@]}"; do
          start=${EPOCHREALTIME:-$(now)}
          for k in $(seq 1 "$t"); do timed_run "$new" A "copy$t-$k" -threads 1 > /dev/null & done
          wait
          awk -v s="$start" -v e="${EPOCHREALTIME:-$(now)}" 'BEGIN { printf "%.4f\n", e - s }' >> "$out/runs/A-copies$t.walls"
        done
      done
      one=$(median "$out/runs/A-alone.walls")
      for t in "${counts[@]}"; do
        awk -v t="$t" -v all="$(median "$out/runs/A-copies$t.walls")" -v one="$one" -v r="$rounds" \
          'BEGIN { printf "A %d copies at once  median of %d  wall %7.3f s (one alone %.3f s)   ceiling for %d threads %.2fx\n", t, r, all, one, t, t * one / all }'
      done ;;
    cpus)
      # The same one-thread run of B on each processor in turn: on a shared
      # host the processors differ in speed from moment to moment, and a
      # one-thread run may land on the fastest while N threads must use N.
      if ! command -v taskset > /dev/null; then
        echo "skipping cpus: taskset not found (it pins a run to one processor, Linux only)"
        continue
      fi
      : > "$out/runs/cpus.walls"
      for cpu in $(seq 0 $((jobs - 1))); do
        pin=$cpu timed_run "$new" B "cpu$cpu" -threads 1 | awk -v c="$cpu" '{ print c, $1 }' >> "$out/runs/cpus.walls"
      done
      sort -k2 -g "$out/runs/cpus.walls" | awk '
        { cpu[NR] = $1; w[NR] = $2; line = line sprintf(" %d:%.3f", $1, $2) }
        END { print "B one thread per processor (s):" line
              n = NR < 8 ? NR : 8; for (k = 1; k <= n; ++k) sum += w[k]
              printf "fastest %.3f s, mean of the fastest %d %.3f s: ceiling for %d threads %.2fx\n", w[1], n, sum / n, n, n * w[1] / (sum / n) }' ;;
    chains)
      # Dropped trees cost their parsing only: C with half its trees dropped
      # (target: at most 0.55 of the whole run). Then C cut into 4 chains:
      # pooled, the bytes of the whole run; with -convergence (target: within
      # 5% of the pooled run).
      run "$new" C whole
      run "$new" C burnin -burnin 50%
      awk -v a="$(cat "$out/runs/C-burnin.wall")" -v b="$(cat "$out/runs/C-whole.wall")" \
        'BEGIN { printf "   -burnin 50%%: %.2f of the whole run (target at most 0.55)\n", a / b }'
      if [ ! -f "$out/C/chain4.txt" ]; then
        total=$(wc -l < "$out/C/C_trees.txt")
        awk -v q=$(( (total + 3) / 4 )) -v d="$out/C" '{ print > (d "/chain" (int((NR - 1) / q) + 1) ".txt") }' \
          "$out/C/C_trees.txt"
      fi
      trees_args=(-samples "$out/C/chain1.txt" -chain "$out/C/chain2.txt" -chain "$out/C/chain3.txt"
                  -chain "$out/C/chain4.txt" -o trees)
      run "$new" C chains4
      run "$new" C chains4-convergence -convergence
      trees_args=(-samples trees.txt)
      rm -f "$out/runs/C-chains4-convergence/trees_convergence.txt"
      same C-whole C-chains4
      awk -v a="$(cat "$out/runs/C-chains4-convergence.wall")" -v b="$(cat "$out/runs/C-chains4.wall")" \
        'BEGIN { printf "   -convergence on 4 chains: %.3f of the pooled run (target at most 1.05)\n", a / b }' ;;
    parts)
      # C cut into 8 parts run at once, one thread each, then merged, against
      # one run on 8 threads (rounds of both, medians); the reports must be
      # the same bytes. Wall time, and the CPU time (user + system) of each
      # process, summed over the parts and the merge, which the machine's
      # uneven processors and what else runs on it move less. PARTS_PIN=LIST
      # (taskset -c, e.g. 0-7) runs every process of both on those
      # processors. PARTS_EACH=LIST of 8 processors instead pins each part to
      # one of them (part k to the k-th, the list turned by one each round, so
      # that no slice keeps a processor) and the run and the merge to all 8,
      # and the rounds take the two sides in turn (the run first, then the
      # parts first). PARTS_OLD=PROGRAM runs another build's parts, merge and
      # run in the same rounds, the two programs in turn, and prints its
      # figures and the pairs' ratios beside. Then the cost of skipping the
      # draws of the earlier slices: part 8 against part 1 of a file whose 8
      # slices are all C's last 125 trees, so that both place the same trees
      # with the same work.
      rounds=${PARTS_ROUNDS:-3}
      partsPin=${PARTS_PIN:-}
      partsEach=${PARTS_EACH:-}
      partsOld=${PARTS_OLD:-}
      if { [ -n "$partsPin" ] || [ -n "$partsEach" ]; } && ! command -v taskset > /dev/null; then
        echo "   PARTS_PIN and PARTS_EACH need taskset (Linux); running unpinned"; partsPin=; partsEach=
      fi
      eachCpus=()
      if [ -n "$partsEach" ]; then
        # the list's processors one by one: 0-3,8 is 0 1 2 3 8
        for piece in ${partsEach//,/ }; do
          if [[ $piece == *-* ]]; then eachCpus+=($(seq "${piece%-*}" "${piece#*-}")); else eachCpus+=("$piece"); fi
        done
        if [ ${#eachCpus[@]} -ne 8 ]; then echo "PARTS_EACH must list 8 processors, not ${#eachCpus[@]}"; exit 2; fi
        partsPin=$partsEach
      fi
      programs=(new)
      [ -n "$partsOld" ] && programs+=(old)
      for p in "${programs[@]}"; do
        for f in whole8 parts8 merge8 partsonly8 whole8-cpu parts8-cpu merge8-cpu; do : > "$out/runs/C-$f-$p.walls"; done
      done
      inputs=(-i "$out/C/C_counts.tsv" -description "$out/C/C_description.tsv" -samples trees.txt)
      # cpu_of FILE PIN COMMAND...: runs it (on the processors PIN lists when
      # it is not empty), adding its user + system seconds to FILE (GNU time)
      cpu_of() {
        local file=$1 pin=$2; shift 2
        if [ $gnu_time = 1 ]; then
          local one; one=$(mktemp)
          /usr/bin/time -f "%U %S" -o "$one" ${pin:+taskset -c "$pin"} "$@" || true
          tail -n 1 "$one" | awk '{ printf "%.3f\n", $1 + $2 }' >> "$file"; rm -f "$one"
        else
          ${pin:+taskset -c "$pin"} "$@" || true
        fi
      }
      sum_file() { awk '{ s += $1 } END { printf "%.3f\n", s }' "$1"; }
      # whole_run PROGRAM LABEL: C on 8 threads, into C-whole8-LABEL
      whole_run() {
        local bin=$1 p=$2 dir=$out/runs/C-whole8-$2
        rm -rf "$dir"; mkdir -p "$dir"; cp "$out/C/C_trees.txt" "$dir/trees.txt"
        local start=${EPOCHREALTIME:-$(now)}
        (cd "$dir" && cpu_of ../cpu.whole "$partsPin" "$bin" "${inputs[@]}" -threads 8 < /dev/null > stdout 2> stderr)
        local end=${EPOCHREALTIME:-$(now)}
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "$out/runs/C-whole8-$p.walls"
        if [ $gnu_time = 1 ]; then
          tail -n 1 "$out/runs/cpu.whole" >> "$out/runs/C-whole8-cpu-$p.walls"; rm -f "$out/runs/cpu.whole"
        fi
      }
      # parts_run PROGRAM LABEL ROUND: the 8 parts at once, then the merge,
      # into C-parts8-LABEL
      parts_run() {
        local bin=$1 p=$2 r=$3 dir=$out/runs/C-parts8-$2
        rm -rf "$dir"; mkdir -p "$dir"; cp "$out/C/C_trees.txt" "$dir/trees.txt"
        : > "$out/runs/cpu.parts"; : > "$out/runs/cpu.merge"
        local start=${EPOCHREALTIME:-$(now)}
        for k in $(seq 1 8); do
          local pin=$partsPin
          [ ${#eachCpus[@]} -eq 8 ] && pin=${eachCpus[$(( (k - 1 + r) % 8 ))]}
          (cd "$dir" && cpu_of ../cpu.parts "$pin" "$bin" "${inputs[@]}" -threads 1 -part "$k/8" < /dev/null > "part$k.out" 2>&1) &
        done
        wait
        local middle=${EPOCHREALTIME:-$(now)}
        (cd "$dir" && cpu_of ../cpu.merge "$partsPin" "$bin" -threads 8 -merge trees.part*-of-8.qxstate > merge.out 2>&1)
        local end=${EPOCHREALTIME:-$(now)}
        awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "$out/runs/C-parts8-$p.walls"
        awk -v s="$middle" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >> "$out/runs/C-merge8-$p.walls"
        awk -v s="$start" -v e="$middle" 'BEGIN { printf "%.4f\n", e - s }' >> "$out/runs/C-partsonly8-$p.walls"
        if [ $gnu_time = 1 ]; then
          sum_file "$out/runs/cpu.parts" >> "$out/runs/C-parts8-cpu-$p.walls"
          sum_file "$out/runs/cpu.merge" >> "$out/runs/C-merge8-cpu-$p.walls"
        fi
      }
      for r in $(seq 1 "$rounds"); do
        # with PARTS_OLD, the two programs in turn, the first of a round alternating
        order=("${programs[@]}")
        [ ${#programs[@]} -eq 2 ] && [ $((r % 2)) -eq 0 ] && order=(old new)
        for p in "${order[@]}"; do
          bin=$new; [ "$p" = old ] && bin=$partsOld
          if [ ${#eachCpus[@]} -eq 8 ] && [ $((r % 2)) -eq 0 ]; then
            parts_run "$bin" "$p" "$r"; whole_run "$bin" "$p"
          else
            whole_run "$bin" "$p"; parts_run "$bin" "$p" "$r"
          fi
          for f in "$out/runs/C-whole8-$p"/trees_*; do
            cmp -s "$f" "$out/runs/C-parts8-$p/$(basename "$f")" || { echo "   BYTES DIFFER: $f"; exit 1; }
          done
        done
        if [ ${#programs[@]} -eq 2 ]; then
          for f in "$out/runs/C-whole8-new"/trees_*; do
            cmp -s "$f" "$out/runs/C-whole8-old/$(basename "$f")" || { echo "   BYTES DIFFER: $f (new vs old)"; exit 1; }
          done
        fi
      done
      how=
      [ -n "$partsPin" ] && how=" (every process on processors $partsPin)"
      [ ${#eachCpus[@]} -eq 8 ] && how=" (each part on one of processors $partsEach, the run and the merge on all 8)"
      echo "   bytes: C-whole8 reports = C-parts8 merged reports$how"
      for p in "${programs[@]}"; do
        label=; [ "$p" = old ] && label="old ($partsOld): "
        awk -v w="$(median "$out/runs/C-whole8-$p.walls")" -v pm="$(median "$out/runs/C-parts8-$p.walls")" \
          -v m="$(median "$out/runs/C-merge8-$p.walls")" -v r="$rounds" -v o="$(median "$out/runs/C-partsonly8-$p.walls")" \
          -v q="$(pair_ratio "$out/runs/C-whole8-$p.walls" "$out/runs/C-parts8-$p.walls")" -v l="$label" \
          'BEGIN { printf "%sC 8 threads %.2f s; 8 parts at once + merge %.2f s (the parts %.2f s, the merge %.2f s): %.3f of the whole run (pairs %.3f), medians of %d\n", l, w, pm, o, m, pm / w, q, r }'
        if [ $gnu_time = 1 ]; then
          paste "$out/runs/C-parts8-cpu-$p.walls" "$out/runs/C-merge8-cpu-$p.walls" | awk '{ printf "%.3f\n", $1 + $2 }' \
            > "$out/runs/C-partsmerge8-cpu-$p.walls"
          awk -v w="$(median "$out/runs/C-whole8-cpu-$p.walls")" -v pm="$(median "$out/runs/C-parts8-cpu-$p.walls")" \
            -v m="$(median "$out/runs/C-merge8-cpu-$p.walls")" -v t="$(median "$out/runs/C-partsmerge8-cpu-$p.walls")" \
            -v q="$(pair_ratio "$out/runs/C-whole8-cpu-$p.walls" "$out/runs/C-partsmerge8-cpu-$p.walls")" -v r="$rounds" \
            'BEGIN { printf "   CPU (user + system): C 8 threads %.2f s; the 8 parts %.2f s + the merge %.2f s = %.2f s: %.3f of the whole run (pairs %.3f), medians of %d\n", w, pm, m, t, t / w, q, r }'
        fi
      done
      if [ ${#programs[@]} -eq 2 ]; then
        for f in whole8 parts8 partsonly8 merge8; do
          awk -v f="$f" -v q="$(pair_ratio "$out/runs/C-$f-old.walls" "$out/runs/C-$f-new.walls")" \
            'BEGIN { printf "   new / old, %s: %.3f (median of the rounds'"'"' pairs)\n", f, q }'
        done
      fi
      mkdir -p "$out/Cskip"
      tail -n 125 "$out/C/C_trees.txt" > "$out/Cskip/last"
      for k in $(seq 1 8); do cat "$out/Cskip/last"; done > "$out/Cskip/Cskip_trees.txt"
      cp "$out/C/C_counts.tsv" "$out/Cskip/Cskip_counts.tsv"; cp "$out/C/C_description.tsv" "$out/Cskip/Cskip_description.tsv"
      : > "$out/runs/Cskip-first.walls"; : > "$out/runs/Cskip-last.walls"
      for r in $(seq 1 "$rounds"); do
        timed_run "$new" Cskip first -threads 1 -part 1/8 >> "$out/runs/Cskip-first.walls"
        timed_run "$new" Cskip last -threads 1 -part 8/8 >> "$out/runs/Cskip-last.walls"
      done
      awk -v a="$(median "$out/runs/Cskip-first.walls")" -v b="$(median "$out/runs/Cskip-last.walls")" -v r="$rounds" \
        -v q="$(pair_ratio "$out/runs/Cskip-first.walls" "$out/runs/Cskip-last.walls")" \
        'BEGIN { printf "C part 1/8 %.3f s, part 8/8 (7 slices skipped) %.3f s: %+.1f%% (pairs %+.1f%%), medians of %d\n", a, b, 100 * (b / a - 1), 100 * (q - 1), r }' ;;
    build) ;;  # only build both programs and make the inputs
    *) echo "unknown case $c"; exit 2 ;;
  esac
done
