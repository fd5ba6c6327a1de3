#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds with its corpus and dictionary.
#
#   scripts/fuzz.sh TARGET SECONDS [extra libFuzzer options...]
#
# TARGET is a target's name (archive, lz, block_reader, name_decoder, key_setup, ...; the names
# are listed in build-fuzz/fuzz/targets.txt) or its binary name (lz_fuzz). The checked-in corpus fuzz/corpus/<name> is read but not
# written: new inputs go to build-fuzz/corpus/<name>, and crashes to build-fuzz/findings/<name>.
# Minimise new inputs into the checked-in corpus with
#   build-fuzz/fuzz/<binary> -merge=1 fuzz/corpus/<name> build-fuzz/corpus/<name>
# The build uses clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
name=${1%_fuzz}
seconds=$2
shift 2
binary=${name}_fuzz

build=${VYK_FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_FUZZ=ON \
    -DVYK_TESTS=OFF -DVYK_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${VYK_FUZZ_BUILD_JOBS:-6}" --target "$binary" >/dev/null

seeds=fuzz/corpus/$name
work=$build/corpus/$name
findings=$build/findings/$name
if [ ! -d "$seeds" ]; then
  echo "$0: no seed corpus $seeds for target $binary" >&2
  exit 2
fi
mkdir -p "$work" "$findings"
dict=()
if [ -f "fuzz/$name.dict" ]; then
  dict=(-dict="fuzz/$name.dict")
fi

exec "$build/fuzz/$binary" -max_total_time="$seconds" -artifact_prefix="$findings/" \
  -print_final_stats=1 "${dict[@]}" "$@" "$work" "$seeds"
