#!/usr/bin/env bash
# The man pages render with man -l without a warning, name the program in
# their NAME line and list every option of its --help text.
#   man_pages.sh MAN_DIR PROGRAM...    (each PROGRAM the built binary)
# Skipped where man or the pages are missing (no help2man at build time).
set -euo pipefail
mandir=$1
shift
command -v man > /dev/null || { echo "skipped: man not found (Debian: man-db)"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quellix-man.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
checked=0
for binary in "$@"; do
  program=$(basename "$binary")
  page=$mandir/$program.1
  if [ ! -f "$page" ]; then
    echo "skipped: no $page (help2man was not found when the build was configured)"
    exit 0
  fi
  # wide enough that no option is broken or hyphenated; plain ASCII
  LC_ALL=C MANWIDTH=200 man --warnings -l "$page" > "$work/page" 2> "$work/warnings" ||
    fail "man -l $page exited with $?: $(head -3 "$work/warnings")"
  [ ! -s "$work/warnings" ] || fail "man -l $page warned: $(head -3 "$work/warnings")"
  grep -qE "^ +$program +- [a-z]" "$work/page" || fail "$page has no NAME line for $program"
  grep -qF "$program $("$binary" --version | sed 's/^[^ ]* //')" "$work/page" || fail "$page does not give the version"
  # every option the usage text lists at the start of a line
  "$binary" --help > "$work/help"
  options=$(grep -oE '^ +-[-A-Za-z]+' "$work/help" | tr -d ' ' | sort -u)
  [ -n "$options" ] || fail "no options found in $program --help"
  for option in $options; do
    grep -qE -- "(^|[ ,])$option([ ,=]|\$)" "$work/page" || fail "$page does not list $option"
  done
  checked=$((checked + 1))
done
echo "ok: $checked man pages render and list every option"
