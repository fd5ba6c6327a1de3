# Shared by the install tests: making a self-extracting archive with a given vykpack and module,
# and extracting it in a new directory.
#
# A sanitized module is far larger than the window in which it looks for the archive behind
# itself, so it cannot carry one. With SANITIZED=1 the archive made with the real module is only
# checked to begin with that module, and the extraction runs the module on a copy of the
# archive behind a small stand-in module, named as its own path (argv[0]), which the module
# opens as its own file.

# pack_and_extract VYKPACK MODULE SOURCE_DIR TREE OUT_DIR [OPTIONS...]
pack_and_extract() {
  local vykpack=$1 module=$2 src=$3 tree=$4 out=$5
  shift 5
  local sfx="$out.sfx"
  (cd "$src" && "$vykpack" "$@" --sfx "$sfx" "$tree" >/dev/null) || fail "vykpack --sfx failed in $src"
  cmp -s -n "$(stat -c %s "$module")" "$module" "$sfx" || fail "$sfx does not begin with $module"
  mkdir "$out"
  if [ "${SANITIZED:-0}" = 1 ]; then
    { printf 'MZ'; head -c 8190 /dev/zero; } >"$out.standin"
    (cd "$src" && "$vykpack" "$@" --sfx="$out.standin" "$out.sfx-standin" "$tree" >/dev/null) ||
      fail "vykpack --sfx=stand-in failed"
    (cd "$out" && exec -a "$out.sfx-standin" "$module" </dev/null >"$out.log" 2>&1) ||
      fail "extraction failed: $(cat "$out.log")"
  else
    (cd "$out" && "$sfx" </dev/null >"$out.log" 2>&1) || fail "extraction failed: $(cat "$out.log")"
  fi
  grep -q "All OK" "$out.log" || fail "extraction did not end with All OK: $(cat "$out.log")"
}
