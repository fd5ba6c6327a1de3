#!/usr/bin/env bash
# scripts/package.sh on this build tree: the package has the expected name, fields and files,
# and the programs unpacked from it work together.
set -euo pipefail
build=$1
source_dir=$2
version=$3
SANITIZED=$4
source "$(dirname "$0")/sfx_helpers.sh"
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-deb >/dev/null || fail "dpkg-deb is not installed"

deb=$("$source_dir/scripts/package.sh" "$build" "$work/out" 2>"$work/package.log" | tail -n 1) ||
  fail "package.sh failed: $(cat "$work/package.log")"
arch=$(dpkg --print-architecture)
[ "$deb" = "$work/out/vyk_${version}_${arch}.deb" ] || fail "unexpected package $deb"
[ "$(dpkg-deb -f "$deb" Package)" = vyk ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "package architecture"

dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }' >"$work/contents"
for entry in "-rwxr-xr-x ./usr/bin/vykpack" "-rwxr-xr-x ./usr/lib/vyk/vyksfx" \
             "-rw-r--r-- ./usr/share/man/man1/vykpack.1.gz" "-rw-r--r-- ./usr/share/man/man1/vyksfx.1.gz" \
             "-rw-r--r-- ./usr/share/doc/vyk/README.md"; do
  grep -qxF -- "$entry" "$work/contents" || fail "package lacks $entry: $(cat "$work/contents")"
done
# Nothing but directories and those files.
others=$(grep -v '^d' "$work/contents" | wc -l)
[ "$others" -eq 5 ] || fail "unexpected files in the package: $(cat "$work/contents")"

dpkg-deb -x "$deb" "$work/root"
cmp -s "$build/vyksfx" "$work/root/usr/lib/vyk/vyksfx" || fail "the packaged module differs from the built one"
[ "$("$work/root/usr/bin/vykpack" --version)" = "vykpack $version" ] || fail "vykpack --version"
mkdir -p "$work/src/tree"
seq 1 1000 >"$work/src/tree/numbers"
pack_and_extract "$work/root/usr/bin/vykpack" "$work/root/usr/lib/vyk/vyksfx" "$work/src" tree "$work/run"
cmp -s "$work/src/tree/numbers" "$work/run/tree/numbers" || fail "the extracted file differs"
echo "package test passed"
