#!/usr/bin/env bash
# What the filters buy on executables, and what they cost in decoding.
#
# The executable corpus of the decode benchmark (about 50 MB of this machine's programs and
# libraries) is packed into one solid self-extracting file twice, with --filter=auto and with
# --filter=none (both -m5), and the same files as one tar are compressed with gzip -9. Each
# archive is tested by the module ("-t": decode, run the filters, check every CRC) and the tar
# is decoded by gzip -dc > /dev/null; best of three runs each. Then filter_vm_bench measures the
# interpreter (machine commands per second) and the native standard filters. The machine's load
# is printed first: the machine is shared, so speeds are only comparable within one run.
#
# Usage: bench/filter_bench.sh [build-dir]   (default: build; the build must exist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$((50 * 1024 * 1024))

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

. "$root/bench/corpus.sh"
total=$(make_corpus exe /usr/bin /usr/lib/x86_64-linux-gnu)

best_of_3() {  # command...; prints the best wall time in seconds
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d=$2-$1; print (d<$3)?d:$3}')
  done
  echo "$best"
}

module=$(stat -c %s "$build/vyksfx")
tar -C "$work" -cf "$work/exe.tar" exe
gzip -9 -c "$work/exe.tar" > "$work/exe.tar.gz"
t_gz=$(best_of_3 gzip -dc "$work/exe.tar.gz")
gz_size=$(stat -c %s "$work/exe.tar.gz")
printf '%-14s %10s %10s %10s %10s %8s\n' packing "input MB" "packed MB" "vs none" "MB/s" "vs gzip"
none_size=
for filter in none auto; do
  t0=$(date +%s.%N)
  (cd "$work" && "$build/vykpack" --sfx -s -m5 --filter=$filter "$filter.sfx" exe >/dev/null)
  t1=$(date +%s.%N)
  "$work/$filter.sfx" -t >/dev/null 2>&1 || { echo "$filter: the archive does not test OK"; exit 1; }
  size=$(( $(stat -c %s "$work/$filter.sfx") - module ))
  [ -n "$none_size" ] || none_size=$size
  t=$(best_of_3 "$work/$filter.sfx" -t)
  awk -v f="--filter=$filter" -v b="$total" -v s="$size" -v ns="$none_size" -v t="$t" -v tg="$t_gz" -v tp="$t0 $t1" 'BEGIN {
    mb = 1048576; split(tp, p, " ");
    printf "%-14s %10.1f %10.2f %9.2f%% %10.1f %7.2fx   (packing %.1f s)\n", f, b/mb, s/mb, (s/ns - 1) * 100, b/mb/t, tg/t, p[2]-p[1] }'
done
awk -v b="$total" -v s="$gz_size" -v tg="$t_gz" 'BEGIN { mb = 1048576;
  printf "%-14s %10.1f %10.2f %10s %10.1f %8s\n", "gzip -9", b/mb, s/mb, "", b/mb/tg, "1.00x" }'
echo "MB/s = input MB per second of decoding (module -t, gzip -dc); vs gzip = decode speed / gzip's"
echo
"$build/bench/filter_vm_bench"
