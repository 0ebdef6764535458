"""The sampled trees of a tree-sample file as Newick, one a line, each cell
named by its label text as quellix names it in PREFIX_consensus.nwk (the
text between ,label= and ,fillcolor= of its description line without the
double quotes, with _A, _B, ... in a sample of more than one cell).

    trees_newick.py DESCRIPTION TREES > trees.nwk
    trees_newick.py DESCRIPTION > cells.txt       the cells' names, one a line
"""
import sys


def cell_names(description_path):
    names = []
    for line in open(description_path, encoding="utf-8"):
        fields = line.rstrip("\r\n").split("\t")
        if len(fields) < 5:
            continue
        cells = int(fields[1])
        statement = fields[4]
        label = statement[statement.index(",label=") + 7:statement.index(",fillcolor=")].strip('"')
        for k in range(cells):
            names.append(label + ("_" + chr(ord("A") + k) if cells > 1 else ""))
    return names


def quoted(name):
    return "'" + name.replace("'", "''") + "'"


def newick(parents, names):
    m = len(names)
    children = {}
    for node, parent in enumerate(parents):
        children.setdefault(parent, []).append(node)
    root = 2 * m - 2
    # iterative post-order: deep trees stay within Python's recursion limit
    text, stack = {}, [(root, False)]
    while stack:
        node, done = stack.pop()
        if node < m:
            text[node] = quoted(names[node])
        elif done:
            text[node] = "(" + ",".join(text[c] for c in children[node]) + ")"
        else:
            stack.append((node, True))
            stack.extend((c, False) for c in children[node])
    return text[root] + ";"


def main():
    names = cell_names(sys.argv[1])
    if len(sys.argv) == 2:
        print("\n".join(names))
        return
    for line in open(sys.argv[2], encoding="utf-8"):
        fields = line.rstrip("\r\n").split("\t")
        if len(fields) != 5:
            continue
        print(newick([int(p) for p in fields[4].split()], names))


if __name__ == "__main__":
    main()
