#!/usr/bin/env bash
# Runs every seed corpus once through its fuzz target: each directory fuzz/corpus/<name> goes
# through <build-dir>/fuzz/<name>_fuzz, every file in it executed once (no fuzzing). Fails when
# an input crashes, times out or trips a sanitizer, when a corpus has no target, and when a
# target has no corpus. Usage: scripts/fuzz_replay.sh [build-dir] (default build-fuzz), after
# building the target vyk_fuzz_targets there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
list="$build/fuzz/targets.txt"
if [ ! -f "$list" ]; then
  echo "fuzz replay: no $list; configure $build with -DVYK_FUZZ=ON" >&2
  exit 1
fi
status=0

# Every target the build declares needs a corpus.
while read -r name; do
  if [ ! -d "fuzz/corpus/$name" ]; then
    echo "fuzz replay: target ${name}_fuzz has no seed corpus fuzz/corpus/$name" >&2
    status=1
  fi
done <"$list"

shopt -s nullglob
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target="$build/fuzz/${name}_fuzz"
  if ! grep -qx "$name" "$list" || [ ! -x "$target" ]; then
    echo "fuzz replay: fuzz/corpus/$name has no built target $target" >&2
    status=1
    continue
  fi
  inputs=("$corpus"*)
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "fuzz replay: fuzz/corpus/$name is empty" >&2
    status=1
    continue
  fi
  log=$(mktemp)
  start=$(date +%s%N)
  if "$target" -timeout=120 "${inputs[@]}" >"$log" 2>&1; then
    printf 'fuzz replay: %-10s %4d inputs in %5d ms\n' "$name" ${#inputs[@]} \
      $(( ($(date +%s%N) - start) / 1000000 ))
  else
    cat "$log" >&2
    echo "fuzz replay: $target failed on fuzz/corpus/$name" >&2
    status=1
  fi
  rm -f "$log"
done
exit $status
