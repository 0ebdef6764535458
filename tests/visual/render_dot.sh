#!/usr/bin/env bash
# Renders the consensus tree with Graphviz and checks that every node of the
# DOT file reaches the picture.
#   render_dot.sh QUELLIX EXAMPLES_DIR   run quellix -consensus on the examples, render the result
#   render_dot.sh FILE.dot               render a DOT file as it is
# Prints "skipped: ..." and exits 0 when Graphviz's dot is not installed.
set -euo pipefail

if ! command -v dot >/dev/null 2>&1; then
    echo "skipped: Graphviz 'dot' not found (Debian package graphviz)"
    exit 0
fi

source "$(dirname "$0")/run_examples.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -eq 1 ] && [[ $1 == *.dot ]]; then
    dotfile=$1
elif [ $# -eq 2 ]; then
    dotfile=$(run_examples "$1" "$2" "$work" -consensus _consensus.dot) || exit 1
else
    echo "usage: $0 QUELLIX EXAMPLES_DIR | $0 FILE.dot" >&2
    exit 2
fi

if ! dot -Tsvg "$dotfile" -o "$work/consensus.svg" 2>"$work/dot_errors.txt"; then
    echo "FAIL: dot -Tsvg exited with an error on $dotfile:"
    cat "$work/dot_errors.txt"
    exit 1
fi
if grep -qi 'error' "$work/dot_errors.txt"; then
    echo "FAIL: dot reported errors:"
    cat "$work/dot_errors.txt"
    exit 1
fi

declared=$(grep -cE '^  (leaf[0-9]+|clade[0-9]+|root) \[' "$dotfile" || true)
drawn=$(grep -c 'class="node"' "$work/consensus.svg" || true)
if [ "$declared" -lt 2 ] || [ "$declared" -ne "$drawn" ]; then
    echo "FAIL: $declared nodes in the DOT file, $drawn in the picture"
    exit 1
fi
echo "ok: dot rendered $drawn nodes from $dotfile"
