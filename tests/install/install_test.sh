#!/usr/bin/env bash
# cmake --install with DESTDIR: the staged vykpack makes a self-extracting archive with the staged
# module, which extracts a tree byte-exactly; the tree still works when moved to another prefix
# and through a symbolic link to vykpack; without the module the message names where it looked.
set -euo pipefail
build=$1
SANITIZED=$2
source "$(dirname "$0")/sfx_helpers.sh"
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/vyk >"$work/install.log"
prefix="$work/stage/opt/vyk"
for f in bin/vykpack lib/vyk/vyksfx share/man/man1/vykpack.1.gz share/man/man1/vyksfx.1.gz; do
  [ -f "$prefix/$f" ] || fail "not installed: $f ($(cat "$work/install.log"))"
done
[ -x "$prefix/bin/vykpack" ] && [ -x "$prefix/lib/vyk/vyksfx" ] || fail "programs not executable"
cmp -s "$build/vyksfx" "$prefix/lib/vyk/vyksfx" || fail "the installed module differs from the built one"

# A tree with nested and empty directories, an empty file, binary data, a name with spaces.
mkdir -p "$work/src/tree/sub/deeper" "$work/src/tree/empty dir"
printf 'alpha\n' >"$work/src/tree/a.txt"
: >"$work/src/tree/sub/empty"
head -c 70000 "$build/vyksfx" >"$work/src/tree/sub/deeper/binary.bin"
seq 1 20000 >"$work/src/tree/sub/with space.txt"

pack_and_extract "$prefix/bin/vykpack" "$prefix/lib/vyk/vyksfx" "$work/src" tree "$work/staged"
diff -r "$work/src/tree" "$work/staged/tree" || fail "staged: the extracted tree differs"

# The same tree moved to another prefix, and vykpack reached through a link from elsewhere.
mv "$work/stage/opt/vyk" "$work/moved"
mkdir "$work/links"
ln -s "$work/moved/bin/vykpack" "$work/links/vykpack"
pack_and_extract "$work/links/vykpack" "$work/moved/lib/vyk/vyksfx" "$work/src" tree "$work/moved-out" -m5 -s
diff -r "$work/src/tree" "$work/moved-out/tree" || fail "moved: the extracted tree differs"

# Without the module: exit status 2 and both places in the message.
rm "$work/moved/lib/vyk/vyksfx"
set +e
(cd "$work/src" && "$work/moved/bin/vykpack" --sfx "$work/setup3" tree >/dev/null 2>"$work/missing.err")
status=$?
set -e
[ "$status" -eq 2 ] || fail "missing module: exit status $status"
grep -qF "$work/moved/bin/vyksfx and $work/moved/lib/vyk/vyksfx" "$work/missing.err" ||
  fail "missing module: message does not name both places: $(cat "$work/missing.err")"
[ ! -e "$work/setup3" ] || fail "missing module: an output was written"
echo "install test passed"
