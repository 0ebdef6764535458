#!/usr/bin/env python3
"""Writes a seeded input of a given tree shape for the scaling cases:
PREFIX_counts.tsv, PREFIX_description.tsv and PREFIX_trees.txt.

  shape_case.py --cells M --samples S --mutations N --trees T
                --shape balanced|caterpillar [--swaps K] [--fixed-rates]
                [--rate-sets K] --out PREFIX

The cells are spread over the samples as evenly as they go (sample s holds
cells s, s + S, ...); colours cycle over three groups. Balanced trees join
neighbouring nodes level by level; caterpillar trees add one leaf at a time
below a chain. Each tree after the first swaps K random pairs of leaves.
With --rate-sets K the rates of tree t are the (t mod K)-th of K drawn sets,
so K rate sets recur in turn; the trees are those of the same seed without it."""
import argparse
import random


def balanced(m):
    parent = [0] * (2 * m - 2)
    level = list(range(m))
    nxt = m
    while len(level) > 1:
        joined = []
        for k in range(0, len(level) - 1, 2):
            node = nxt if len(level) > 2 else 2 * m - 2
            nxt += len(level) > 2
            parent[level[k]] = node
            parent[level[k + 1]] = node
            joined.append(node)
        if len(level) % 2:
            joined.append(level[-1])
        level = joined
    return parent


def caterpillar(m):
    parent = [0] * (2 * m - 2)
    below = 0  # the chain so far
    for leaf in range(1, m):
        node = 2 * m - 2 if leaf == m - 1 else m + leaf - 1
        parent[below] = node
        parent[leaf] = node
        below = node
    return parent


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cells", type=int, required=True)
    p.add_argument("--samples", type=int, required=True)
    p.add_argument("--mutations", type=int, required=True)
    p.add_argument("--trees", type=int, required=True)
    p.add_argument("--shape", choices=["balanced", "caterpillar"], required=True)
    p.add_argument("--swaps", type=int, default=2)
    p.add_argument("--fixed-rates", action="store_true")
    p.add_argument("--rate-sets", type=int, default=0)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    rng = random.Random(a.seed)
    m, S = a.cells, a.samples
    cellsOf = [len(range(s, m, S)) for s in range(S)]
    colours = ["red", "blue", "forestgreen"]
    with open(a.out + "_description.tsv", "w") as f:
        for s in range(S):
            name = "s%05d" % s
            f.write('%s\t%d\tCTC\t0\t%s [shape=box,style=filled,label="%s",fillcolor=%s,image=""]\n'
                    % (name, cellsOf[s], name, name, colours[s % 3]))
    with open(a.out + "_counts.tsv", "w") as f:
        for mu in range(a.mutations):
            row = ["chr1", str(1000 + mu), "G", "A"]
            for s in range(S):
                r = rng.randint(0, 40)
                k = rng.randint(0, r) if rng.random() < 0.3 else (1 if r and rng.random() < 0.1 else 0)
                row += [str(r), str(k)]
            f.write("\t".join(row) + "\n")
    cycle = random.Random(a.seed + 1)
    rateSets = [(0.01 * cycle.uniform(0.9, 1.1), 0.2 * cycle.uniform(0.9, 1.1), 2.3 * cycle.uniform(0.95, 1.05))
                for _ in range(a.rate_sets)]
    base = balanced(m) if a.shape == "balanced" else caterpillar(m)
    with open(a.out + "_trees.txt", "w") as f:
        for t in range(a.trees):
            parent = list(base)
            if t > 0:
                for _ in range(a.swaps):
                    x, y = rng.randrange(m), rng.randrange(m)
                    parent[x], parent[y] = parent[y], parent[x]
            if a.fixed_rates:
                e, d, w = 0.01, 0.2, 2.3
            else:
                e, d, w = 0.01 * rng.uniform(0.9, 1.1), 0.2 * rng.uniform(0.9, 1.1), 2.3 * rng.uniform(0.95, 1.05)
                if rateSets:
                    e, d, w = rateSets[t % len(rateSets)]
            f.write("%d\t%.6g\t%.6g\t%.6g\t%s\n" % (t, e, d, w, " ".join(map(str, parent))))


main()
