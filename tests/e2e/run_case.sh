#!/usr/bin/env bash
# Runs quellix on one end-to-end case and compares standard output, standard
# error, exit status and every file the run writes with the stored expectation.
#   run_case.sh BINARY CASE_DIR
# CASE_DIR/input/  files copied into a scratch directory the run starts in
# CASE_DIR/args    the command-line arguments, one per line
# CASE_DIR/expected/{stdout,stderr,status} and expected/files/ (what the run wrote)
# With QUELLIX_REGEN=1 the expectation is written instead of compared.
set -euo pipefail
# absolute paths without realpath(1), which older macOS lacks
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd -P)" "$(basename "$1")"); }
bin=$(absolute "$1")
case_dir=$(absolute "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"
cp -R "$case_dir/input/." "$work/run/"
(cd "$work/run" && find . -type f -o -type l | sort) > "$work/inputs"
# one argument per line; a read loop rather than mapfile, which the bash 3.2
# of macOS lacks
args=()
while IFS= read -r arg || [ -n "$arg" ]; do args+=("$arg"); done < "$case_dir/args"
set +e
(cd "$work/run" && "$bin" ${args[@]+"${args[@]}"} < /dev/null > "$work/stdout" 2> "$work/stderr")
echo $? > "$work/status"
set -e
mkdir -p "$work/files"
(cd "$work/run" && find . -type f | sort) | comm -23 - "$work/inputs" | while read -r f; do
  mkdir -p "$work/files/$(dirname "$f")"
  cp "$work/run/$f" "$work/files/$f"
done
if [ "${QUELLIX_REGEN:-0}" = 1 ]; then
  rm -rf "$case_dir/expected"
  mkdir -p "$case_dir/expected"
  cp "$work/stdout" "$work/stderr" "$work/status" "$case_dir/expected/"
  cp -R "$work/files" "$case_dir/expected/files"
  echo "regenerated $case_dir/expected"
  exit 0
fi
status=0
for f in stdout stderr status; do
  if ! cmp -s "$work/$f" "$case_dir/expected/$f"; then
    echo "$f differs:"; diff "$case_dir/expected/$f" "$work/$f" | head -20 || true
    status=1
  fi
done
mkdir -p "$case_dir/expected/files"
if ! diff -r "$case_dir/expected/files" "$work/files" > "$work/diff"; then
  echo "report files differ:"; head -40 "$work/diff"
  status=1
fi
exit $status
