#!/usr/bin/env bash
# Installs the build into a scratch prefix, runs the installed quellix on the
# examples as run-example.sh does and compares every report it writes with
# the stored expectation byte for byte; checks that the installed
# quellix answers --version and -V, and quellix-simulate --help, --version
# and -V; the man pages are installed where the build made them, and man
# finds them.
#   install_examples.sh CMAKE BUILD_DIR EXAMPLES_DIR EXPECTED_FILES_DIR VERSION
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 CMAKE BUILD_DIR EXAMPLES_DIR EXPECTED_FILES_DIR VERSION" >&2
  exit 2
fi
cmake=$1 version=$5
build=$(cd "$2" && pwd) examples=$(cd "$3" && pwd) expected=$(cd "$4" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -5 "$work/install.log")"
for program in quellix quellix-simulate; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
done
# Nothing but the programs is installed, and their man pages where help2man
# made them: quellix-counts too where htslib was found.
programs=$(cd "$prefix/bin" && ls | tr '\n' ' ')
case $programs in
  "quellix quellix-simulate " | "quellix quellix-counts quellix-simulate ") ;;
  *) fail "installed programs: $programs" ;;
esac
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
with_pages=$(for program in $programs; do echo "./bin/$program" "./share/man/man1/$program.1"; done | tr ' ' '\n' |
  sort | tr '\n' ' ')
if [ -e "$build/man/quellix.1" ]; then
  [ "$installed" = "$with_pages" ] || fail "installed files: $installed; expected: $with_pages"
  # man finds the installed pages by name
  if command -v man > /dev/null; then
    for program in $programs; do
      MANPATH=$prefix/share/man LC_ALL=C MANWIDTH=100 man "$program" 2> /dev/null | grep -qE "^ *$program +- " ||
        fail "man $program does not show the installed page"
    done
  fi
else
  [ "$installed" = "$(echo "$programs" | sed 's|\([^ ]*\) |./bin/\1 |g')" ] || fail "installed files: $installed"
fi

# The installed programs, found on PATH as a user would run them.
export PATH="$prefix/bin:$PATH"
[ "$(command -v quellix)" = "$prefix/bin/quellix" ] || fail "PATH does not find the installed quellix"

run=$work/run
mkdir -p "$run"
cp "$examples/example_trees.txt" "$run/"
(cd "$run" && quellix -i "$examples/example_counts.tsv" -description "$examples/example_description.tsv" \
  -samples example_trees.txt < /dev/null > "$work/stdout" 2> "$work/stderr") ||
  fail "the installed quellix failed: $(head -5 "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "the installed quellix wrote to standard error: $(head -5 "$work/stderr")"
rm "$run/example_trees.txt"
wrote=$(cd "$run" && ls | tr '\n' ' ')
want=$(cd "$expected" && ls | tr '\n' ' ')
[ "$wrote" = "$want" ] || fail "reports written: $wrote; expected: $want"
for report in "$expected"/*; do
  name=$(basename "$report")
  cmp "$report" "$run/$name" || fail "$name differs from $report"
done

for flag in --version -V; do
  printed=$(quellix "$flag" < /dev/null) || fail "quellix $flag exited with $?"
  [ "$printed" = "quellix $version" ] || fail "quellix $flag printed '$printed'"
done

quellix-simulate --help > "$work/help" || fail "quellix-simulate --help exited with $?"
[ "$(head -1 "$work/help")" = "usage: quellix-simulate [options]" ] ||
  fail "quellix-simulate --help printed: $(head -3 "$work/help")"
for flag in --version -V -version; do
  printed=$(quellix-simulate --samples 0 "$flag") || fail "quellix-simulate $flag exited with $?"
  [ "$printed" = "quellix-simulate $version" ] || fail "quellix-simulate $flag printed '$printed'"
done
if [ -x "$prefix/bin/quellix-counts" ]; then
  printed=$(quellix-counts --version) || fail "quellix-counts --version exited with $?"
  [ "$printed" = "quellix-counts $version" ] || fail "quellix-counts --version printed '$printed'"
fi
echo "ok: installed quellix and quellix-simulate $version in $prefix/bin; $(echo "$want" | wc -w | tr -d ' ') reports the same"
