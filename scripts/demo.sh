#!/usr/bin/env bash
# Builds vyksfx and vykpack, packs a sample tree into a self-extracting executable, runs it in a
# fresh directory and shows that the extracted tree equals the original.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vyksfx vykpack >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sample"
cp -r "$root/src" "$root/README.md" "$work/sample/"
printf 'An empty directory follows.\n' > "$work/sample/NOTE.txt"
mkdir -p "$work/sample/empty-dir"

echo "== packing $(find "$work/sample" -type f | wc -l) files into demo-sfx"
(cd "$work" && "$root/build/vykpack" --sfx -m3 demo-sfx sample)
ls -l "$work/demo-sfx"

echo "== listing"
"$work/demo-sfx" -v | tail -n 6

echo "== extracting into a fresh directory"
mkdir "$work/out"
(cd "$work/out" && "$work/demo-sfx" </dev/null | tail -n 3)
echo

echo "== comparing"
diff -r "$work/sample" "$work/out/sample" && echo "extracted tree is identical to the original"
