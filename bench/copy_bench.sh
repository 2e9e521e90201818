#!/usr/bin/env bash
# Times `velkora copy` of a raw image against `dd bs=32M conv=fsync` on the same
# file in the same run, and prints the ratio of their median times and the peak
# memory of velkora. Both end with the data flushed to the target.
#
#   bash bench/copy_bench.sh [--size-mib N] [--runs N] [--dir DIR] [--velkora PATH]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
parse_bench_arguments "$@"
build_velkora_unless_given "$root" time
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

use_work_dir bench
source_image="$work_dir/source.img"
target="$work_dir/target.img"

make_used_drive_file "$source_image"
sync                              # no writeback of the source during the runs
cat "$source_image" > /dev/null  # both tools start from a warm page cache

velkora_times=()
dd_times=()
time_velkora() {
  velkora_times+=("$(seconds_of_new "$target" "$velkora" copy "$source_image" "$target")")
  cmp -s "$source_image" "$target" || { echo "velkora's copy differs from the source" >&2; exit 1; }
}
time_dd() { dd_times+=("$(seconds_of_new "$target" dd if="$source_image" of="$target" bs=32M conv=fsync)"); }

# One untimed pair first, then alternate which tool goes first.
seconds_of_new "$target" "$velkora" copy "$source_image" "$target" > /dev/null
seconds_of_new "$target" dd if="$source_image" of="$target" bs=32M conv=fsync > /dev/null
for ((run = 1; run <= runs; run++)); do
  if (( run % 2 )); then time_velkora; time_dd; else time_dd; time_velkora; fi
  echo "run $run: velkora ${velkora_times[-1]} s, dd ${dd_times[-1]} s" >&2
done

rm -f "$target"
peak_kib=$(/usr/bin/time -v "$velkora" copy "$source_image" "$target" 2>&1 >/dev/null \
           | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
rm -f "$target"

velkora_median=$(printf '%s\n' "${velkora_times[@]}" | median)
dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
ratio=$(awk -v a="$velkora_median" -v b="$dd_median" 'BEGIN { print a / b }')
printf 'source: %d MiB, %d runs each\n' "$size_mib" "$runs"
printf 'velkora copy median: %.3f s\n' "$velkora_median"
printf 'dd bs=32M conv=fsync median: %.3f s\n' "$dd_median"
printf 'time ratio velkora/dd: %.3f (goal <= 1.05)\n' "$ratio"
printf 'velkora peak memory: %.1f MiB (goal <= 112 MiB: two buffers plus 16 MiB)\n' "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')"
