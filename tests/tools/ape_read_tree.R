# R's ape reads PREFIX_consensus.nwk: every cell a tip, every inner node
# labelled with its support, one inner node per clade of the file.
#   Rscript ape_read_tree.R PREFIX_consensus.nwk CELL_NAMES_FILE
# CELL_NAMES_FILE holds the cells' names, one a line. ape keeps the single
# quotes of quoted names in tip.label; they are taken off here as README
# shows.
suppressPackageStartupMessages(library(ape))
args <- commandArgs(trailingOnly = TRUE)
fail <- function(...) {
  cat("FAIL:", ..., "\n")
  quit(status = 1)
}
tree <- read.tree(args[1])
if (is.null(tree)) fail("read.tree read no tree from", args[1])
cells <- readLines(args[2])
tips <- gsub("''", "'", sub("^'(.*)'$", "\\1", tree$tip.label))
if (Ntip(tree) != length(cells)) fail(Ntip(tree), "tips for", length(cells), "cells")
if (!setequal(tips, cells)) fail("tips", head(setdiff(tips, cells)), "are no cells; cells", head(setdiff(cells, tips)), "no tips")
text <- paste(readLines(args[1]), collapse = "")
clades <- nchar(gsub("[^)]", "", text))
if (Nnode(tree) != clades) fail(Nnode(tree), "inner nodes for", clades, "clades")
support <- as.numeric(tree$node.label)
if (any(is.na(support)) || any(support <= 0.5) || any(support > 1)) fail("supports", head(tree$node.label))
if (!is.rooted(tree)) fail("the tree is not read as rooted")
cat("ok: ape read", Ntip(tree), "tips and", Nnode(tree), "inner nodes with supports\n")
