# Sourced by the benchmark scripts. make_corpus NAME DIR...: copies files from the directories
# (in name order, skipping empty ones) into $work/NAME until about $limit bytes; prints the total.
make_corpus() {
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
