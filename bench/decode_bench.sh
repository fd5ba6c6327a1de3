#!/usr/bin/env bash
# Decode throughput of the module against gzip on the same data, compressed sizes against gzip -9,
# and the module's peak resident memory.
#
# Two corpora of about 50 MB each are built from this machine's files: C/C++ headers (text) and
# programs and libraries (executables). Each is packed into one self-extracting file with vykpack
# (one solid entry stream), and the same files as one tar are compressed with gzip -9. The module
# tests its archive ("-t": decode and check every CRC, write nothing) and gzip -dc > /dev/null
# decodes the tar (it checks its CRC too); both run on the same bytes. Best of three runs each.
#
# Usage: bench/decode_bench.sh [build-dir]   (default: build; the build must exist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$((50 * 1024 * 1024))

make_corpus() {  # name, then directories to take files from
  local name=$1; shift
  local dir=$work/$name; mkdir -p "$dir"
  local total=0 n=0
  while IFS= read -r -d '' f; do
    local size; size=$(stat -c %s "$f")
    [ "$size" -gt 0 ] || continue
    [ $((total + size)) -le "$limit" ] || continue
    cp "$f" "$dir/$(printf '%06d' "$n")_$(basename "$f")"
    total=$((total + size)); n=$((n + 1))
    [ "$total" -lt $((limit - 4096)) ] || break
  done < <(find "$@" -type f -print0 2>/dev/null | sort -z)
  echo "$total"
}

best_of_3() {  # command...; prints the best wall time in seconds
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  echo "$best"
}

printf '%-6s %10s | %10s %10s %6s | %9s %9s %6s | %8s\n' corpus "input MB" "vyk MB" "gzip-9 MB" ratio \
  "vyk MB/s" "gzip MB/s" "speed" "peak RSS"
for corpus in text exe; do
  if [ "$corpus" = text ]; then bytes=$(make_corpus text /usr/include)
  else bytes=$(make_corpus exe /usr/bin /usr/lib/x86_64-linux-gnu); fi
  (cd "$work" && "$build/vykpack" --sfx -s -m5 --lz "$corpus.sfx" "$corpus" >/dev/null)
  tar -C "$work" -cf "$work/$corpus.tar" "$corpus"
  gzip -9 -c "$work/$corpus.tar" > "$work/$corpus.tar.gz"
  module=$(stat -c %s "$build/vyksfx")
  vyk_size=$(( $(stat -c %s "$work/$corpus.sfx") - module ))
  gz_size=$(stat -c %s "$work/$corpus.tar.gz")
  t_vyk=$(best_of_3 "$work/$corpus.sfx" -t)
  t_gz=$(best_of_3 gzip -dc "$work/$corpus.tar.gz")
  rss=$(/usr/bin/time -f %M "$work/$corpus.sfx" -t 2>&1 >/dev/null | tail -n 1)
  awk -v c="$corpus" -v b="$bytes" -v v="$vyk_size" -v g="$gz_size" -v tv="$t_vyk" -v tg="$t_gz" -v r="$rss" 'BEGIN {
    mb = 1048576;
    printf "%-6s %10.1f | %10.2f %10.2f %6.3f | %9.1f %9.1f %5.2fx | %6.1f MB\n",
      c, b/mb, v/mb, g/mb, v/g, b/mb/tv, b/mb/tg, tg/tv, r/1024 }'
  rm -rf "$work/$corpus" "$work/$corpus".*
done
echo "ratio = vyk size / gzip -9 size (lower is better); speed = vyk decode speed / gzip decode speed"
