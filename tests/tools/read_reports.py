"""pandas reads every table quellix writes, as README shows:

    read_reports.py PREFIX COUNTS DESCRIPTION

PREFIX the reports' prefix of a run with the opt-in reports; COUNTS and
DESCRIPTION its inputs. Each table must give as many rows as it has lines
of data, with numbers where numbers stand.
"""
import csv
import glob
import io
import os
import sys

import pandas as pd


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f]


def check(condition, path, what):
    if not condition:
        fail("%s: %s" % (os.path.basename(path), what))


def main():
    prefix, counts, description = sys.argv[1:4]
    mutations = [line.split("\t")[0] + "_" + line.split("\t")[1] for line in lines(counts) if line]
    colours = set()
    for line in lines(description):
        statement = line.split("\t")[4]
        colour = statement[statement.index(",fillcolor=") + 11:statement.index(",image=")]
        if colour not in ("gray93", "ghostwhite"):
            colours.add(colour.replace("/", "%2F"))
    read = set()

    path = prefix + "_splits.txt"
    splits = pd.read_csv(path, sep="\t", header=None, names=["frequency", "split"])
    check(len(splits) == len(lines(path)), path, "%d rows for %d lines" % (len(splits), len(lines(path))))
    check(pd.api.types.is_numeric_dtype(splits.frequency) and (splits.frequency > 0).all() and
          splits.split.str.endswith("| all other samples").all(), path, "a frequency or a split is not read as such")
    read.add(path)

    for colour in colours:
        path = "%s_%s.txt" % (prefix, colour)
        matrix = pd.read_csv(path, sep="\t", index_col=0)
        check(list(matrix.index) == mutations and list(matrix.columns) == mutations, path,
              "rows and columns are not the mutations")
        check(((matrix >= 0) & (matrix <= 1)).all().all(), path, "a value outside [0, 1]")
        read.add(path)

    # the separation reports: labels in double quotes, kept as they are
    # (quoting=3, csv.QUOTE_NONE); sepMinStats separates its fields by blanks
    path = prefix + "_sepMinStats.txt"
    rows = pd.read_csv(path, sep=r"\s+", header=None, names=["cell1", "cell2", "separation"], quoting=csv.QUOTE_NONE)
    rows["group"] = rows.cell1.where(rows.separation.isna()).ffill()
    pairs = rows.dropna(subset=["separation"])
    data = [line for line in lines(path) if line]
    check(len(rows) == len(data), path, "%d rows for %d lines" % (len(rows), len(data)))
    check(set(rows.group.dropna()) == colours, path, "groups %s, colours %s" % (set(rows.group.dropna()), colours))
    check(pairs.cell1.str.startswith('"').all() and (pairs.separation >= 0).all(), path, "labels or numbers")
    read.add(path)

    path = prefix + "_sepMinStatsScatter.txt"
    scatter = pd.read_csv(path, sep="\t", header=None, names=["pair", "separation"], quoting=csv.QUOTE_NONE)
    check(len(scatter) == len(lines(path)), path, "%d rows for %d lines" % (len(scatter), len(lines(path))))
    check(scatter.pair.str.match(r'^".*"_".*"$').all() and (scatter.separation >= 0).all(), path,
          "pairs or numbers")
    read.add(path)

    path = prefix + "_placements.txt"
    placements = pd.read_csv(path, sep="\t")
    check(list(placements.columns) == ["mutation", "frequency", "cells"], path, "columns %s" % list(placements.columns))
    check(len(placements) == len(lines(path)) - 1, path, "rows")
    check(placements.frequency.between(0.05, 1).all() and placements.mutation.isin(mutations).all(), path,
          "a frequency below 5% or an unknown mutation")
    read.add(path)

    # every other table, the reports still to come too (the convergence
    # report): tab-separated sections, each under one header line with every
    # row as wide, an empty line between two sections
    for path in sorted(glob.glob(glob.escape(prefix) + "_*.txt")):
        if path in read:
            continue
        with open(path, encoding="utf-8") as f:
            sections = [part for part in f.read().split("\n\n") if part.strip()]
        check(sections, path, "no table")
        for text in sections:
            table = pd.read_csv(io.StringIO(text), sep="\t")
            check(len(table) == len(text.strip("\n").split("\n")) - 1, path, "rows of section " + table.columns[0])
            widths = {line.count("\t") for line in text.strip("\n").split("\n")}
            check(len(widths) == 1, path, "rows of other widths in section " + table.columns[0])
        read.add(path)
    print("ok: pandas read %d reports" % len(read))


if __name__ == "__main__":
    main()
