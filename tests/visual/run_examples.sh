# Sourced by the visual checks. run_examples QUELLIX EXAMPLES_DIR WORK OPTION FILE_SUFFIX
# runs quellix with OPTION on the examples in WORK and prints the path of the
# report it wrote (WORK/trees FILE_SUFFIX); fails when the run fails or the
# report is missing or empty.
run_examples() {
    local quellix=$1 examples=$2 work=$3 option=$4 suffix=$5
    cp "$examples/example_trees.txt" "$work/trees.txt"
    if ! "$quellix" -i "$examples/example_counts.tsv" -description "$examples/example_description.tsv" \
            -samples "$work/trees.txt" "$option" </dev/null >"$work/trace.txt" 2>"$work/errors.txt"; then
        echo "FAIL: quellix exited with an error:" >&2
        cat "$work/errors.txt" >&2
        return 1
    fi
    if [ ! -s "$work/trees$suffix" ]; then
        echo "FAIL: quellix $option wrote no trees$suffix" >&2
        return 1
    fi
    echo "$work/trees$suffix"
}
