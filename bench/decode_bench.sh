#!/usr/bin/env bash
# Decode throughput of the module against gzip, libdeflate and igzip on the same data, the cost
# per extracted file against tar, and the time of salted (encrypted) entries, in one run.
#
# Two corpora of about 50 MB each are built from this machine's files: C/C++ headers (text) and
# programs and libraries (executables). Each is packed into one solid self-extracting file with
# vykpack (-m3 unless METHOD is set), and the same files as one tar are compressed with gzip -9.
# The module tests its archive ("-t": decode and check every CRC, write nothing); gzip -dc,
# libdeflate-gunzip -c and igzip -dc decode the tar.gz to /dev/null (they check its CRC too).
# Every figure is the median of ROUNDS (default 7) interleaved rounds of wall time.
#
# Per file: FILES (default 100000) files of 0-2 KB in 100 directories, packed non-solid; the
# module extracts them into an empty directory against tar -xf of the same tree, and lists them
# with -v against tar -tvf, and counts their system calls (strace -f -c, one untimed run each).
# Salted entries: KEYS (default 2000) small encrypted files, packed with encrypted data (-p) and
# with encrypted headers too (-hp), tested.
#
# With a second build directory, the same archives are also run with that build's module
# (the archive bytes are the same; only the module in front of them changes), side by side.
#
# libdeflate-gunzip (Debian libdeflate-tools) and igzip (Debian isal) are installed with
# apt-get when missing and the script runs as root; otherwise their columns are left out.
#
# PARTS (default "decode perfile keys") picks the sections to run.
#
# Usage: bench/decode_bench.sh [build-dir [baseline-build-dir]]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=
if [ $# -ge 2 ]; then baseline=$(cd "$2" && pwd); fi
method=${METHOD:-3}
rounds=${ROUNDS:-7}
files=${FILES:-100000}
keys=${KEYS:-2000}
parts=" ${PARTS:-decode perfile keys} "
want() { [[ "$parts" == *" $1 "* ]]; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$((50 * 1024 * 1024))

install_anchors() {
  local missing=()
  command -v libdeflate-gunzip >/dev/null || missing+=(libdeflate-tools)
  command -v igzip >/dev/null || missing+=(isal)
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; } ||
      echo "could not install ${missing[*]}; their figures are left out" >&2
  else
    echo "${missing[*]} missing (not root or no apt-get); their figures are left out" >&2
  fi
}

. "$root/bench/corpus.sh"

# The module of build dir $2 in front of the archive part of self-extracting file $1, as $3.
with_module() {
  local sfx=$1 module=$2/vyksfx out=$3
  local own; own=$(stat -c %s "$build/vyksfx")
  { cat "$module"; tail -c +$((own + 1)) "$sfx"; } > "$out"
  chmod +x "$out"
}

# median_times NAME=COMMAND...: ROUNDS interleaved rounds; prints "NAME seconds" per name.
# A command may read its standard input from the file in $STDIN_FILE.
median_times() {
  local r item
  for ((r = 0; r < rounds; r++)); do
    for item in "$@"; do
      local name=${item%%=*} cmd=${item#*=} t0 t1
      [ -z "${PREP:-}" ] || eval "$PREP"
      t0=$(date +%s%N)
      eval "$cmd" < "${STDIN_FILE:-/dev/null}" >/dev/null 2>&1 || true
      t1=$(date +%s%N)
      echo "$name $(( (t1 - t0) / 1000 ))"
    done
  done | awk '{ if (!($1 in n)) names[++k] = $1; n[$1]++; t[$1, n[$1]] = $2 }
    END { for (i = 1; i <= k; i++) { m = names[i]; c = n[m];
            for (a = 1; a <= c; a++) v[a] = t[m, a];
            for (a = 1; a <= c; a++) for (b = a + 1; b <= c; b++) if (v[b] < v[a]) { x = v[a]; v[a] = v[b]; v[b] = x }
            printf "%s %.6f\n", m, v[int((c + 1) / 2)] / 1e6 } }'
}

echo "load: $(uptime)"
if want decode; then
install_anchors
echo "medians of $rounds interleaved rounds, wall time; module -m$method solid"
echo
printf '%-6s %8s | %8s %8s | %s\n' corpus "input MB" "vyk MB" "gz-9 MB" "decode MB/s (ratio to libdeflate)"
for corpus in text exe; do
  if [ "$corpus" = text ]; then bytes=$(make_corpus text /usr/include)
  else bytes=$(make_corpus exe /usr/bin /usr/lib/x86_64-linux-gnu); fi
  (cd "$work" && "$build/vykpack" --sfx="$build/vyksfx" -s "-m$method" --lz "$corpus.sfx" "$corpus" >/dev/null)
  tar -C "$work" -cf "$work/$corpus.tar" "$corpus"
  gzip -9 -c "$work/$corpus.tar" > "$work/$corpus.tar.gz"
  runs=("vyksfx=\"$work/$corpus.sfx\" -t")
  if [ -n "$baseline" ]; then
    with_module "$work/$corpus.sfx" "$baseline" "$work/$corpus.base.sfx"
    runs+=("baseline=\"$work/$corpus.base.sfx\" -t")
  fi
  runs+=("gzip=gzip -dc \"$work/$corpus.tar.gz\"")
  command -v libdeflate-gunzip >/dev/null && runs+=("libdeflate=libdeflate-gunzip -c \"$work/$corpus.tar.gz\"")
  command -v igzip >/dev/null && runs+=("igzip=igzip -dc \"$work/$corpus.tar.gz\"")
  module=$(stat -c %s "$build/vyksfx")
  vyk_size=$(( $(stat -c %s "$work/$corpus.sfx") - module ))
  gz_size=$(stat -c %s "$work/$corpus.tar.gz")
  results=$(median_times "${runs[@]}")
  rss=$(/usr/bin/time -f %M "$work/$corpus.sfx" -t 2>&1 >/dev/null | tail -n 1)
  echo "$results" | awk -v c="$corpus" -v b="$bytes" -v v="$vyk_size" -v g="$gz_size" -v r="$rss" '
    { t[$1] = $2; names[++k] = $1 }
    END { mb = 1048576; line = "";
      for (i = 1; i <= k; i++) { s = b / mb / t[names[i]];
        line = line sprintf("  %s %.0f", names[i], s);
        if ("libdeflate" in t) line = line sprintf(" (%.2fx)", t["libdeflate"] / t[names[i]]) }
      printf "%-6s %8.1f | %8.2f %8.2f |%s   [module peak RSS %.1f MB]\n", c, b / mb, v / mb, g / mb, line, r / 1024 }'
  rm -rf "${work:?}/$corpus" "$work/$corpus".*
done
fi

if want perfile; then
echo
echo "per file: $files files of 0-2 KB, non-solid -m$method"
tree=$work/many
mkdir -p "$tree"
awk -v n="$files" -v dir="$tree" 'BEGIN { srand(1);
  for (d = 0; d < 100; d++) system("mkdir -p " dir "/d" d);
  line = "the quick brown fox jumps over the lazy dog 0123456789 ";
  for (i = 0; i < n; i++) { f = sprintf("%s/d%d/f%06d.txt", dir, i % 100, i); size = int(rand() * 2048); s = "";
    while (length(s) < size) s = s line i " ";
    printf "%s", substr(s, 1, size) > f; close(f) } }'
(cd "$work" && "$build/vykpack" --sfx="$build/vyksfx" "-m$method" many.sfx many >/dev/null)
tar -C "$work" -cf "$work/many.tar" many
rm -rf "$tree"
out=$work/out
runs=("vyksfx=cd \"$out\" && \"$work/many.sfx\"")
list_runs=("vyksfx=\"$work/many.sfx\" -v")
if [ -n "$baseline" ]; then
  with_module "$work/many.sfx" "$baseline" "$work/many.base.sfx"
  runs+=("baseline=cd \"$out\" && \"$work/many.base.sfx\"")
  list_runs+=("baseline=\"$work/many.base.sfx\" -v")
fi
runs+=("tar=tar -C \"$out\" -xf \"$work/many.tar\"")
list_runs+=("tar=tar -tvf \"$work/many.tar\"")
PREP="rm -rf \"$out\"; mkdir -p \"$out\"" median_times "${runs[@]}" |
  awk -v n="$files" '{ printf "  extract %-10s %7.2f s  %6.1f us per file\n", $1, $2, $2 * 1e6 / n }'
median_times "${list_runs[@]}" |
  awk -v n="$files" '{ printf "  list -v %-10s %7.2f s  %6.1f us per file\n", $1, $2, $2 * 1e6 / n }'
# System calls per file, from one untimed run of each under strace (when it is installed).
if command -v strace >/dev/null; then
  for item in "${runs[@]}" "${list_runs[@]}"; do
    name=${item%%=*} cmd=${item#*=}
    case "$cmd" in *" -v"|*" -tvf "*) what="list -v" ;; *) what=extract ;; esac
    rm -rf "$out"; mkdir -p "$out"
    strace -f -c -o "$work/strace.txt" sh -c "$cmd" </dev/null >/dev/null 2>&1 || true
    awk -v n="$files" -v w="$what" -v m="$name" '$NF == "total" { printf "  %s %-10s %6.1f system calls per file\n", w, m, $(NF - 2) / n }' "$work/strace.txt"
  done
fi
rm -rf "$out" "$work"/many*
fi

if want keys; then
echo
echo "salted entries: $keys small encrypted files, tested; $(nproc) usable cores"
mkdir -p "$work/keys"
for ((i = 0; i < keys; i++)); do echo "entry $i" > "$work/keys/k$i"; done
# -p: one derivation per entry, the keys of later entries derive ahead on other cores;
# -hp: two per entry (the header's and the data's), of which the data key and the next header's
# key can run at the same time.
for mode in p hp; do
  (cd "$work" && "$build/vykpack" --sfx="$build/vyksfx" "-${mode}secret" "-m$method" "keys-$mode.sfx" keys >/dev/null)
  # The entry password is asked once and then kept for all; with encrypted headers the header
  # password also opens the entries unasked.
  if [ "$mode" = p ]; then printf 'secret\na\n' > "$work/answers"; else printf 'secret\n' > "$work/answers"; fi
  runs=("vyksfx=\"$work/keys-$mode.sfx\" -t")
  if [ -n "$baseline" ]; then
    with_module "$work/keys-$mode.sfx" "$baseline" "$work/keys-$mode.base.sfx"
    runs+=("baseline=\"$work/keys-$mode.base.sfx\" -t")
  fi
  rounds=$(( rounds < 3 ? rounds : 3 )) STDIN_FILE="$work/answers" median_times "${runs[@]}" |
    awk -v n="$keys" -v m="-$mode" '{ t[$1] = $2; names[++k] = $1 }
      END { for (i = 1; i <= k; i++) { x = names[i];
              line = sprintf("  %-4s test %-10s %7.2f s  %6.2f ms per entry", m, x, t[x], t[x] * 1e3 / n);
              if ("baseline" in t) line = line sprintf("  (%.2fx)", t["baseline"] / t[x]);
              print line } }'
  rm -f "$work/keys-$mode".*
done
fi
echo
echo "load: $(uptime)"
