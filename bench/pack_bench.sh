#!/usr/bin/env bash
# vykpack's speed, output size and peak memory at every level (-m0 .. -m5), against gzip -1/-6/-9
# and libdeflate-gzip -6 on the same files as one tar, for the two corpora of decode_bench.sh
# (about 50 MB of C/C++ headers and of programs and libraries), solid archives. Then the peak
# memory on one large file (BIG_MB, default 1024 MB of the executables corpus repeated) at the
# levels BIG_LEVELS (default "0 1 2 3 4 5"), and on many small files (MANY_FILES, default 20000
# files of 2 KB) at solid -m0 and -m3: a bounded writer streams them. Wall time, median of
# ROUNDS runs (default 1: the slow levels take minutes).
#
# With BASE set to another build directory (e.g. a copy of main's build), every level runs with
# that build too, right before the same level of this one, in rows named base-mN (the large
# file at the levels BASE_BIG_LEVELS, default all of BIG_LEVELS).
#
# Usage: [BASE=dir] bench/pack_bench.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
base=${BASE:+$(cd "$BASE" && pwd)}
rounds=${ROUNDS:-1}
big_mb=${BIG_MB:-1024}
big_levels=${BIG_LEVELS:-0 1 2 3 4 5}
many_files=${MANY_FILES:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$((50 * 1024 * 1024))

. "$root/bench/corpus.sh"

# run NAME OUTPUT COMMAND...: median wall time, peak RSS and output size of ROUNDS runs.
run() {
  local name=$1 output=$2; shift 2
  local r times=() rss=0
  for ((r = 0; r < rounds; r++)); do
    rm -f "$output"
    local line
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    line=$(tail -n 1 "$work/time.txt")
    times+=("${line% *}")
    rss=${line#* }
  done
  local median; median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (rounds + 1) / 2 ))p")
  echo "$name $median $rss $(stat -c %s "$output")"
}

echo "load: $(uptime)"
printf '%-6s %-16s %9s %9s %10s %9s\n' corpus writer "MB/s" "size MB" "ratio/gz9" "peak MB"
for corpus in text exe; do
  if [ "$corpus" = text ]; then bytes=$(make_corpus text /usr/include)
  else bytes=$(make_corpus exe /usr/bin /usr/lib/x86_64-linux-gnu); fi
  tar -C "$work" -cf "$work/$corpus.tar" "$corpus"
  {
    for m in 0 1 2 3 4 5; do
      if [ -n "$base" ]; then
        (cd "$work" && run "base-m$m" "$work/$corpus.vyk" "$base/vykpack" -s "-m$m" "$work/$corpus.vyk" "$corpus")
      fi
      (cd "$work" && run "vykpack-m$m" "$work/$corpus.vyk" "$build/vykpack" -s "-m$m" "$work/$corpus.vyk" "$corpus")
    done
    for l in 1 6 9; do
      run "gzip-$l" "$work/$corpus.gz" sh -c "gzip -$l -c '$work/$corpus.tar' > '$work/$corpus.gz'"
    done
    if command -v libdeflate-gzip >/dev/null; then
      run "libdeflate-6" "$work/$corpus.ldgz" sh -c "libdeflate-gzip -6 -c '$work/$corpus.tar' > '$work/$corpus.ldgz'"
    fi
  } | awk -v c="$corpus" -v b="$bytes" '{ n[++k] = $1; t[k] = $2; r[k] = $3; s[k] = $4; if ($1 == "gzip-9") g = $4 }
    END { for (i = 1; i <= k; i++)
      printf "%-6s %-16s %9.1f %9.2f %10.3f %9.1f\n", c, n[i], b / 1048576 / (t[i] > 0 ? t[i] : 0.01), s[i] / 1048576, s[i] / g, r[i] / 1024 }'
  rm -rf "${work:?}/$corpus" "$work/$corpus".*
done

echo
echo "one file of $big_mb MB (executables repeated): peak memory"
make_corpus exe /usr/bin /usr/lib/x86_64-linux-gnu >/dev/null
mkdir -p "$work/big"
while [ "$(stat -c %s "$work/big/file" 2>/dev/null || echo 0)" -lt $((big_mb * 1048576)) ]; do
  cat "$work"/exe/* >> "$work/big/file"
done
truncate -s $((big_mb * 1048576)) "$work/big/file"
rm -rf "$work/exe"
big_row() {  # NAME BUILD OPTION
  (cd "$work" && run "$1" "$work/big.vyk" "$2/vykpack" "$3" "$work/big.vyk" big) |
    awk -v b=$((big_mb * 1048576)) '{ printf "  %-12s %8.1f MB/s  size %8.1f MB  peak %8.1f MB\n", $1, b / 1048576 / $2, $4 / 1048576, $3 / 1024 }'
  rm -f "$work/big.vyk"
}
for m in $big_levels; do
  # BASE_BIG_LEVELS: the levels the base build runs here (a build that holds the file whole
  # may take far longer or not fit at the slow levels).
  if [ -n "$base" ] && [[ " ${BASE_BIG_LEVELS:-$big_levels} " == *" $m "* ]]; then big_row "base-m$m" "$base" "-m$m"; fi
  big_row "vykpack-m$m" "$build" "-m$m"
done
rm -rf "$work/big"

echo
echo "$many_files files of 2 KB (C/C++ headers cut up): peak memory"
make_corpus text /usr/include >/dev/null
mkdir -p "$work/many"
# (head stops reading early: cat's broken pipe is no failure here)
{ cat "$work"/text/* || true; } | head -c $((many_files * 2048)) > "$work/many.src"
rm -rf "$work/text"
(cd "$work/many" && split -b 2048 -a 6 ../many.src f)
rm -f "$work/many.src"
many_bytes=$(du -sb --apparent-size "$work/many" | cut -f1)
for opt in -m0 -m3; do
  for who in ${base:+base} vykpack; do
    dir=$build
    [ "$who" = base ] && dir=$base
    (cd "$work" && run "$who-s$opt" "$work/many.vyk" "$dir/vykpack" -s "$opt" "$work/many.vyk" many) |
      awk -v b="$many_bytes" '{ printf "  %-12s %8.1f MB/s  size %8.1f MB  peak %8.1f MB\n", $1, b / 1048576 / $2, $4 / 1048576, $3 / 1024 }'
    rm -f "$work/many.vyk"
  done
done
rm -rf "$work/many"
echo "load: $(uptime)"
