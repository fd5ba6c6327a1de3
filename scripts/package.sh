#!/usr/bin/env bash
# Builds the Debian package vyk_VERSION_ARCH.deb (vykpack, the module, the manual pages).
#
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build-package) is configured as an optimised build without tests when it
# is new; an existing build tree is used as it is configured. The package is written to
# OUT_DIR (default: the top of the source tree) and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build_dir=${1:-build-package}
out_dir=${2:-$source_dir}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVYK_TESTS=OFF -DVYK_BENCH=OFF
fi
cmake --build "$build_dir" -j6 --target vykpack vyksfx vyk_man_pages
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
work_dir=$(mktemp -d)
trap 'rm -rf "$work_dir"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$work_dir" >"$work_dir/cpack.log") || {
  cat "$work_dir/cpack.log" >&2
  exit 1
}
package=$(find "$work_dir" -maxdepth 1 -name 'vyk_*.deb' -print -quit)
if [ -z "$package" ]; then
  cat "$work_dir/cpack.log" >&2
  echo "package.sh: cpack made no package" >&2
  exit 1
fi
mv -f "$package" "$out_dir/"
echo "$out_dir/$(basename "$package")"
