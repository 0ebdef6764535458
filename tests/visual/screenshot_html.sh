#!/usr/bin/env bash
# Opens the one-page summary in headless Chromium, checks that its four
# sections rendered with no console message, and takes a screenshot.
#   screenshot_html.sh QUELLIX EXAMPLES_DIR [OUT.png]   run quellix -html on the examples first
#   screenshot_html.sh FILE.html [OUT.png]              check a page as it is
# Prints "skipped: ..." and exits 0 when Chromium is not installed.
set -euo pipefail

browser=""
for name in chromium chromium-browser; do
    if command -v "$name" >/dev/null 2>&1; then
        browser=$(command -v "$name")
        break
    fi
done
if [ -z "$browser" ]; then
    echo "skipped: Chromium not found (Debian package chromium)"
    exit 0
fi

source "$(dirname "$0")/run_examples.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 1 ] && [[ $1 == *.html ]]; then
    page=$1
    shot=${2:-$work/summary.png}
elif [ $# -ge 2 ]; then
    shot=${3:-$work/summary.png}
    page=$(run_examples "$1" "$2" "$work" -html _summary.html) || exit 1
else
    echo "usage: $0 QUELLIX EXAMPLES_DIR [OUT.png] | $0 FILE.html [OUT.png]" >&2
    exit 2
fi

fail() {
    echo "FAIL: $*"
    exit 1
}

# Self-contained: no script, no reference to anything outside the file; the
# only thing it loads is PNG pictures held in the page as data URIs.
inline=$work/inline.html
sed -E 's#href="data:image/png;base64,[A-Za-z0-9+/=]*"##g' "$page" >"$inline"
if grep -qiE '<script|<link|<iframe|<object|<embed|@import|url\(|javascript:' "$inline"; then
    fail "the page holds a script or an outside reference"
fi
if grep -oiE '(src|href)=' "$inline" | grep -q .; then fail "the page loads something (src= or href= other than a PNG data URI)"; fi
if grep -oE 'https?://[^" ]*' "$inline" | grep -qv '^http://www.w3.org/2000/svg$'; then
    fail "the page names an outside address"
fi

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --disable-extensions --hide-scrollbars
       --enable-logging=stderr --v=0)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
# A hung browser is stopped after two minutes where timeout(1) exists (macOS
# has none out of the box); without it the run is not guarded.
guard=()
if command -v timeout >/dev/null 2>&1; then
    guard=(timeout 120)
else
    echo "note: timeout not found; chromium runs without a time limit"
fi
url="file://$(cd "$(dirname "$page")" && pwd)/$(basename "$page")"

run_browser() {  # LOG ARGS...: one run with a fresh profile
    local log=$1
    shift
    local profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    ${guard[@]+"${guard[@]}"} "$browser" "${flags[@]}" --user-data-dir="$profile" "$@" "$url" 2>"$log"
}

run_browser "$work/dom_log.txt" --dump-dom >"$work/dom.html" || fail "chromium --dump-dom failed: $(tail -3 "$work/dom_log.txt")"
for id in consensus cooccurrence splits separation; do
    section=$(sed -n "/<section id=\"$id\">/,/<\/section>/p" "$work/dom.html")
    [ -n "$section" ] || fail "section $id missing from the rendered page"
    if ! grep -qE '<svg|<table' <<<"$section" && ! grep -q 'class="empty"' <<<"$section"; then
        fail "section $id has neither a picture, a table nor a note"
    fi
done

run_browser "$work/shot_log.txt" --window-size=1200,1800 --screenshot="$shot" >/dev/null \
    || fail "chromium --screenshot failed: $(tail -3 "$work/shot_log.txt")"
if grep -h 'CONSOLE' "$work/dom_log.txt" "$work/shot_log.txt"; then fail "console messages while rendering"; fi
[ -s "$shot" ] || fail "no screenshot written"
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the screenshot is not a PNG"
echo "ok: sections consensus, cooccurrence, splits, separation rendered; screenshot $shot"
