#!/usr/bin/env bash
# Checks that dependencies run one way through the layers
#   platform -> support -> crypto, decompress -> archive -> extract, list -> shell
# and that the writer (pack/) uses nothing of shell/. Every quoted #include in src/ and pack/ and
# every vyk_* library named in their CMake files must belong to the folder itself or to a layer
# below it; crypto and decompress do not use each other, nor do extract and list. Prints each
# violation and exits 1 if there is one.
#
# Usage: scripts/check_layers.sh [source directory]   (default: the checkout this script is in)
set -uo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2

# What each folder may use besides itself.
allowed_for() {
  case "$1" in
    platform) echo "" ;;
    support) echo "platform" ;;
    crypto | decompress) echo "support platform" ;;
    archive) echo "crypto decompress support platform" ;;
    extract | list) echo "archive crypto decompress support platform" ;;
    shell) echo "extract list archive crypto decompress support platform" ;;
    pack) echo "extract list archive crypto decompress support platform" ;;
    *) return 1 ;;
  esac
}

failures=0
report() {
  echo "layer violation: $*"
  failures=$((failures + 1))
}

# allows <folder> <used>: true when <folder> may use <used>.
allows() {
  local folder=$1 used=$2 allowed
  [ "$folder" = "$used" ] && return 0
  allowed=$(allowed_for "$folder") || return 1
  for layer in $allowed; do
    [ "$layer" = "$used" ] && return 0
  done
  return 1
}

# folder_of <path>: the layer a file belongs to (src/<layer>/... or pack/...).
folder_of() {
  case "$1" in
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
    pack/*) echo pack ;;
  esac
}

checked=0
while IFS= read -r file; do
  folder=$(folder_of "$file")
  if ! allowed_for "$folder" >/dev/null; then
    report "$file: $folder/ is not a known layer"
    continue
  fi
  checked=$((checked + 1))
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"${line#*:}")
    case "$target" in
      */*) used=${target%%/*} ;;
      *) used="" ;;
    esac
    if [ -z "$used" ] || ! allowed_for "$used" >/dev/null; then
      report "$file:$number includes \"$target\", which is outside the layers"
    elif ! allows "$folder" "$used"; then
      report "$file:$number: $folder/ includes \"$target\""
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done < <(find src pack -type f \( -name '*.h' -o -name '*.cc' \) | sort)

# Declared link dependencies: every vyk_<layer> library a folder's CMake file names.
while IFS= read -r cmake_file; do
  folder=$(folder_of "$cmake_file")
  allowed_for "$folder" >/dev/null || continue
  for library in $(grep -v '^[[:space:]]*#' "$cmake_file" | grep -oE '\bvyk_[a-z_]+' | sort -u); do
    used=${library#vyk_}
    case "$used" in
      code_options | subsystem) continue ;;
    esac
    [ "$used" = "$folder" ] && continue
    if ! allowed_for "$used" >/dev/null; then
      report "$cmake_file names $library, which is not a layer's library"
    elif ! allows "$folder" "$used"; then
      report "$cmake_file: $folder/ links $library"
    fi
  done
done < <(find src pack -name CMakeLists.txt | sort)

if [ "$checked" -eq 0 ]; then
  echo "no sources found under $(pwd)/src and pack"
  exit 2
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures layer violation(s)"
  exit 1
fi
echo "layers hold: $checked files checked"
