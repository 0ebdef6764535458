#!/usr/bin/env bash
# Reads the consensus tree in Newick with Biopython's Bio.Phylo and checks
# that it holds the same clades, leaf names and supports as the DOT file.
#   newick_biopython.sh QUELLIX EXAMPLES_DIR   run quellix -consensus on the examples, compare the two files
#   newick_biopython.sh FILE.nwk               compare FILE.nwk with FILE.dot beside it
# Prints "skipped: ..." and exits 0 when no python3 here has Bio.Phylo.
set -euo pipefail

python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import Bio.Phylo' >/dev/null 2>&1; then
        python=$(command -v "$candidate")
        break
    fi
done
if [ -z "$python" ]; then
    echo "skipped: Biopython's Bio.Phylo not found (Debian package python3-biopython)"
    exit 0
fi

source "$(dirname "$0")/run_examples.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -eq 1 ] && [[ $1 == *.nwk ]]; then
    newick=$1
elif [ $# -eq 2 ]; then
    newick=$(run_examples "$1" "$2" "$work" -consensus _consensus.nwk) || exit 1
else
    echo "usage: $0 QUELLIX EXAMPLES_DIR | $0 FILE.nwk" >&2
    exit 2
fi
dotfile=${newick%.nwk}.dot
[ -s "$dotfile" ] || { echo "FAIL: no DOT file $dotfile beside $newick"; exit 1; }

"$python" - "$newick" "$dotfile" <<'EOF'
import re
import sys
from Bio import Phylo

newick_path, dot_path = sys.argv[1], sys.argv[2]

def fail(message):
    print("FAIL: " + message)
    sys.exit(1)

# DOT: node statements "  NAME [...label="TEXT"...];" and edges "  A -> B".
label_re = re.compile(r'label="((?:[^"\\]|\\.)*)"')
names, support, children = {}, {}, {}
for line in open(dot_path, encoding="utf-8"):
    edge = re.match(r"  (\w+) -> (\w+)", line)
    if edge:
        children.setdefault(edge.group(1), []).append(edge.group(2))
        continue
    node = re.match(r"  (\w+) \[(.*)\];$", line)
    if not node:
        continue
    found = label_re.search(node.group(2))
    text = re.sub(r"\\(.)", r"\1", found.group(1)) if found else ""
    if node.group(1).startswith("leaf"):
        names[node.group(1)] = text
    else:
        support[node.group(1)] = float(text)

def dot_clade(node):  # the leaf names below node, without recursion
    below, stack = set(), [node]
    while stack:
        x = stack.pop()
        if x in names:
            below.add(names[x])
        stack.extend(children.get(x, []))
    return frozenset(below)

dot_clades = {dot_clade(node): value for node, value in support.items()}

tree = Phylo.read(newick_path, "newick")
newick_clades = {}
for clade in tree.get_nonterminals():
    cells = frozenset(leaf.name for leaf in clade.get_terminals())
    if clade.confidence is None:
        fail("a clade of %d cells has no support in %s" % (len(cells), newick_path))
    newick_clades[cells] = clade.confidence
for clade in tree.find_clades():
    if clade.branch_length is None or clade.branch_length < 0:
        fail("clade %s has no branch length or a negative one" % clade)

leaf_names = sorted(leaf.name for leaf in tree.get_terminals())
if leaf_names != sorted(names.values()):
    fail("leaf names differ: Newick %s, DOT %s" % (leaf_names[:5], sorted(names.values())[:5]))
if set(newick_clades) != set(dot_clades):
    fail("%d clades in the Newick file, %d in the DOT file, %d in both" %
         (len(newick_clades), len(dot_clades), len(set(newick_clades) & set(dot_clades))))
for cells, value in dot_clades.items():
    # the DOT file prints six significant digits
    if float("%.6g" % newick_clades[cells]) != value:
        fail("support of a %d-cell clade: Newick %r, DOT %r" % (len(cells), newick_clades[cells], value))
print("ok: Bio.Phylo read %d leaves and %d clades from %s, supports as in the DOT file" %
      (len(leaf_names), len(newick_clades), newick_path))
EOF
