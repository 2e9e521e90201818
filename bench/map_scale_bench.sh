#!/usr/bin/env bash
# Going on from a large rescue map, against GNU ddrescue on the same map:
# a map of N areas alternating between read ("+") and not yet tried ("?"),
# as a badly damaged disk leaves it, over a source image; each tool goes on
# from its own copy of the map onto its own copy of the partial target.
# Also the time Ctrl-C takes to end velkora half way through such a map.
#
#   bash bench/map_scale_bench.sh [--areas N] [--runs N] [--dir DIR] [--velkora PATH]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
areas=131072
if [ "${1:-}" = --areas ]; then
  areas=$2
  shift 2
fi
runs=3
parse_bench_arguments "$@"
build_velkora_unless_given "$root" gddrescue
use_work_dir map-scale-bench

# Every area is a 4 KiB stretch: half of them read, half to read.
area_bytes=4096
size=$((areas * area_bytes))
source_image="$work_dir/source.img"
head -c "$size" /dev/urandom > "$source_image"
awk -v n="$areas" -v s="$area_bytes" 'BEGIN {
  print "# Mapfile. Made by the benchmark"
  print "0x00000000     ?               1"
  for (i = 0; i < n; i++) printf "0x%08X  0x%08X  %s\n", i * s, s, (i % 2 ? "?" : "+")
}' > "$work_dir/start.map"
cp "$source_image" "$work_dir/start.img"

one_run() {  # TOOL: prints its wall seconds
  cp "$work_dir/start.map" "$work_dir/$1.map"
  cp --sparse=always "$work_dir/start.img" "$work_dir/$1.img"
  case "$1" in
    velkora) wall_seconds "$velkora" copy --map "$work_dir/velkora.map" "$source_image" "$work_dir/velkora.img" ;;
    ddrescue) wall_seconds ddrescue -q "$source_image" "$work_dir/ddrescue.img" "$work_dir/ddrescue.map" ;;
  esac
}

echo "load: $(uptime)"
echo "map of $areas areas over $((size >> 20)) MiB, median of $runs alternating runs"
ours=(); theirs=()
for ((r = 0; r < runs; r++)); do
  ours+=("$(one_run velkora)")
  theirs+=("$(one_run ddrescue)")
done
v=$(printf '%s\n' "${ours[@]}" | median)
d=$(printf '%s\n' "${theirs[@]}" | median)
cmp -s "$source_image" "$work_dir/velkora.img" || echo "velkora's image differs from the source" >&2
awk -v v="$v" -v d="$d" 'BEGIN { printf "going on from the map: velkora %.2f s, ddrescue %.2f s, ratio %.2f\n", v, d, v / d }'

# Ctrl-C half way: how long velkora takes to end once it is asked to.
cp "$work_dir/start.map" "$work_dir/stop.map"
cp --sparse=always "$work_dir/start.img" "$work_dir/stop.img"
"$velkora" copy --map "$work_dir/stop.map" "$source_image" "$work_dir/stop.img" > /dev/null 2>&1 &
pid=$!
sleep 1
sent=$(date +%s.%N)
kill -INT "$pid"
wait "$pid" || true
ended=$(date +%s.%N)
awk -v a="$sent" -v b="$ended" 'BEGIN { printf "Ctrl-C to the end: %.2f s\n", b - a }'
