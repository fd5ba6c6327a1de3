#!/usr/bin/env bash
# Builds the project twice (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs the whole test suite in both builds; then builds the fuzz targets with clang and replays
# every seed corpus through them once (scripts/fuzz_replay.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VYK_JOBS:-$(nproc)}  # VYK_JOBS=N limits the parallel jobs on a shared machine

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVYK_SANITIZE=ON -DVYK_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# The fuzz build needs clang (libFuzzer); only the fuzz targets and what they link are built.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVYK_FUZZ=ON -DVYK_TESTS=OFF -DVYK_BENCH=OFF
cmake --build build-fuzz -j"$jobs" --target vyk_fuzz_targets
scripts/fuzz_replay.sh build-fuzz
