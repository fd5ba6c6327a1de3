#!/usr/bin/env bash
# Both manual pages render through man and groff without a single warning, carry the release
# number, and document every option that the programs' own usage texts list.
set -euo pipefail
build=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v man >/dev/null || fail "man is not installed"
command -v groff >/dev/null || fail "groff is not installed"

for page in vykpack vyksfx; do
  for form in "$build/man/$page.1" "$build/man/$page.1.gz"; do
    [ -f "$form" ] || fail "missing $form"
    err=$(MANWIDTH=80 man --warnings -l "$form" 2>&1 >/dev/null) || fail "man failed on $form: $err"
    [ -z "$err" ] || fail "man warns on $form: $err"
  done
  err=$(groff -ww -man -z "$build/man/$page.1" 2>&1) || fail "groff failed on $page.1: $err"
  [ -z "$err" ] || fail "groff warns on $page.1: $err"
  text=$(MANWIDTH=80 man -l "$build/man/$page.1" 2>/dev/null)
  grep -qF "vyk $version" <<<"$text" || fail "$page(1) does not show version $version"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$page(1) has no $section section"
  done
done

# The words of the option tags (the lines after .TP), with roff escapes and macros removed.
tag_words() {
  awk '/^\.TP/ { getline; print }' "$1" |
    sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[&c]//g' -e 's/^\.[A-Z]* *//' |
    awk '{ gsub(/["|,=]/, " "); gsub(/\[/, " "); gsub(/\]/, " "); for (i = 1; i <= NF; i++) print $i }'
}
# Each option is the first word of a usage line that begins with blanks and a dash, cut before
# any "[", "=" or ",".
usage_options() {
  awk '/^ +-/ { o = $1; n = length(o)
                for (i = 1; i <= n; i++) { c = substr(o, i, 1); if (c == "[" || c == "=" || c == ",") break }
                print substr(o, 1, i - 1) }'
}
check_options() {  # page, least number of options, usage text
  local words option count=0
  words=$(tag_words "$build/man/$1.1")
  while read -r option; do
    grep -qxF -- "$option" <<<"$words" || fail "$1(1) does not document $option"
    count=$((count + 1))
  done < <(usage_options <<<"$3")
  [ "$count" -ge "$2" ] || fail "only $count options found in the usage text of $1"
}
check_options vykpack 8 "$("$build/vykpack" -h)"
check_options vyksfx 3 "$("$build/vyksfx" -? || true)"
grep -qxF -- "-?" <<<"$(tag_words "$build/man/vyksfx.1")" || fail "vyksfx(1) does not document -?"
echo "manual page test passed"
