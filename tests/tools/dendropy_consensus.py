"""DendroPy's majority-rule consensus (the one SumTrees builds) of the
sampled trees against quellix's PREFIX_consensus.nwk: the same clades with
the same supports, and the same cells as tips. quellix keeps the clades of
more than half of the trees; SumTrees' -f 0.5 keeps those of half or more
that fit the tree, so at a minimum frequency just above 0.5 the two trees
are the same, and at 0.5 DendroPy's has only clades of exactly half the
trees more.

    dendropy_consensus.py TREES.nwk PREFIX_consensus.nwk
"""
import sys

import dendropy


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def clades(tree, support):
    found = {}
    for node in tree.preorder_node_iter():
        if node.is_leaf():
            continue
        cells = frozenset(leaf.taxon.label for leaf in node.leaf_iter())
        found[cells] = support(node)
    return found


def main():
    taxa = dendropy.TaxonNamespace()
    read = dict(schema="newick", rooting="force-rooted", taxon_namespace=taxa, preserve_underscores=True)
    trees = dendropy.TreeList.get(path=sys.argv[1], **read)
    ours = dendropy.Tree.get(path=sys.argv[2], suppress_internal_node_taxa=True, **read)
    theirs = trees.consensus(min_freq=0.5 + 1e-9, summarize_splits=True)
    at_half = trees.consensus(min_freq=0.5, summarize_splits=True)

    tips = sorted(leaf.taxon.label for leaf in ours.leaf_node_iter())
    if tips != sorted(t.label for t in taxa):
        fail("tips of the consensus %s, cells of the trees %s" % (tips[:4], sorted(t.label for t in taxa)[:4]))
    mine = clades(ours, lambda node: float(node.label))
    # DendroPy keeps the support of each clade as its fraction of the trees
    other = clades(theirs, lambda node: node.support)
    if set(mine) != set(other):
        only_ours = [sorted(c) for c in set(mine) - set(other)]
        only_theirs = [sorted(c) for c in set(other) - set(mine)]
        fail("clades only in quellix's consensus: %s; only in DendroPy's: %s" % (only_ours[:3], only_theirs[:3]))
    for cells, value in mine.items():
        if abs(value - other[cells]) > 1e-12:
            fail("support of %s: quellix %r, DendroPy %r" % (sorted(cells), value, other[cells]))
    half = clades(at_half, lambda node: node.support)
    if not set(mine) <= set(half) or any(half[c] != 0.5 for c in set(half) - set(mine)):
        fail("at -f 0.5 DendroPy's consensus differs by more than the clades of half the trees")
    print("ok: %d trees, %d cells: DendroPy's majority-rule consensus has quellix's %d clades and supports"
          % (len(trees), len(tips), len(mine)))


if __name__ == "__main__":
    main()
