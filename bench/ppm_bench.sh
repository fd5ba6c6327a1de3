#!/usr/bin/env bash
# PPM decode throughput of the module against bzip2 and xz on the same text, compressed sizes
# against bzip2 -9 and xz -9, the module's peak resident memory, and vykpack's PPM encode speed.
#
# The text corpus is about 50 MB of C/C++ headers from this machine (the same corpus as
# decode_bench.sh), packed with vykpack --ppm (one solid entry stream, so the model carries
# over from file to file) into a self-extracting file; the same files as one tar are
# compressed with bzip2 -9 and xz -9. The module tests its archive ("-t": decode and check
# every CRC, write nothing); bzip2 -dc and xz -dc decode to /dev/null. Best of three runs.
#
# Usage: bench/ppm_bench.sh [build-dir] [ORDER:MB ...]
#   (default build dir: build; default settings: 6:16, vykpack's default)
#   PPM_BENCH_MB=n sets the corpus size in MB (default 50).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
settings=("$@")
[ ${#settings[@]} -gt 0 ] || settings=(6:16)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$(( ${PPM_BENCH_MB:-50} * 1024 * 1024 ))

. "$root/bench/corpus.sh"

seconds() {  # command...; wall time of one run
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{print $2-$1}'
}
best_of_3() {
  local best=1e9 t
  for _ in 1 2 3; do t=$(seconds "$@"); best=$(echo "$t $best" | awk '{print ($1<$2)?$1:$2}'); done
  echo "$best"
}

echo "load before: $(uptime)"
bytes=$(make_corpus text /usr/include)
tar -C "$work" -cf "$work/text.tar" text
t_bz_enc=$(seconds sh -c "bzip2 -9 -c '$work/text.tar' > '$work/text.tar.bz2'")
t_xz_enc=$(seconds sh -c "xz -9 -T1 -c '$work/text.tar' > '$work/text.tar.xz'")
bz_size=$(stat -c %s "$work/text.tar.bz2")
xz_size=$(stat -c %s "$work/text.tar.xz")
t_bz=$(best_of_3 bzip2 -dc "$work/text.tar.bz2")
t_xz=$(best_of_3 xz -dc "$work/text.tar.xz")
module=$(stat -c %s "$build/vyksfx")

printf '%-8s %8s | %8s %8s %8s | %8s %8s %8s | %8s %8s | %8s\n' settings "input MB" "vyk MB" "bz2-9 MB" "xz-9 MB" \
  "vyk MB/s" "bz2 MB/s" "xz MB/s" "enc MB/s" "peak RSS" "RSS-model"
for s in "${settings[@]}"; do
  mb=${s#*:}
  t_enc=$(seconds sh -c "cd '$work' && '$build/vykpack' --sfx --ppm=$s -s text.sfx text")
  vyk_size=$(( $(stat -c %s "$work/text.sfx") - module ))
  t_vyk=$(best_of_3 "$work/text.sfx" -t)
  rss=$(/usr/bin/time -f %M "$work/text.sfx" -t 2>&1 >/dev/null | tail -n 1)
  awk -v s="$s" -v b="$bytes" -v v="$vyk_size" -v bz="$bz_size" -v xz="$xz_size" -v tv="$t_vyk" -v tb="$t_bz" \
      -v tx="$t_xz" -v te="$t_enc" -v r="$rss" -v m="$mb" 'BEGIN {
    M = 1048576;
    printf "%-8s %8.1f | %8.2f %8.2f %8.2f | %8.1f %8.1f %8.1f | %8.1f %6.1f MB | %6.1f MB\n",
      s, b/M, v/M, bz/M, xz/M, b/M/tv, b/M/tb, b/M/tx, b/M/te, r/1024, r/1024 - m }'
  rm -f "$work/text.sfx"
done
awk -v b="$bytes" -v tb="$t_bz_enc" -v tx="$t_xz_enc" 'BEGIN { M = 1048576;
  printf "encode for comparison: bzip2 -9 %.1f MB/s, xz -9 (one thread) %.1f MB/s\n", b/M/tb, b/M/tx }'
echo "RSS-model = peak resident memory minus the model size (goal: at most 8 MB)"
echo "load after: $(uptime)"
