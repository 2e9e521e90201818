#!/usr/bin/env bash
# Times velkora against dd on a loop device, both ways, in the same run:
#   reading a drive to a raw image   vs  dd iflag=direct bs=1M conv=fsync
#   writing a raw image onto a drive vs  dd oflag=direct bs=1M conv=fsync
# and prints the ratios of the median times. Needs root (loop devices).
#
#   bash bench/drive_bench.sh [--size-mib N] [--runs N] [--dir DIR] [--velkora PATH]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
parse_bench_arguments "$@"
[ "$(id -u)" -eq 0 ] || { echo "needs root for loop devices" >&2; exit 1; }
build_velkora_unless_given "$root"

use_work_dir drive-bench
drive_file="$work_dir/drive.img"       # behind the source drive
image="$work_dir/image.img"            # the image written onto the target drive
target_file="$work_dir/target-drive.img"
copy="$work_dir/copy.img"

make_used_drive_file "$drive_file"
cp "$drive_file" "$image"
truncate -s "${size_mib}M" "$target_file"
attach_loop source_loop "$drive_file"
attach_loop target_loop "$target_file"

read_velkora() { rm -f "$copy"; wall_seconds "$velkora" copy "$source_loop" "$copy"; }
read_dd() { rm -f "$copy"; wall_seconds dd if="$source_loop" of="$copy" iflag=direct bs=1M conv=fsync; }
write_velkora() { wall_seconds "$velkora" copy --yes "$image" "$target_loop"; }
write_dd() { wall_seconds dd if="$image" of="$target_loop" oflag=direct bs=1M conv=fsync; }

declare -A times
measure() {  # direction: read or write; alternates which tool goes first
  local direction=$1 run
  "${direction}_velkora" > /dev/null; "${direction}_dd" > /dev/null  # untimed warm-up pair
  for ((run = 1; run <= runs; run++)); do
    if (( run % 2 )); then
      times[${direction}_velkora]+="$("${direction}_velkora") "; times[${direction}_dd]+="$("${direction}_dd") "
    else
      times[${direction}_dd]+="$("${direction}_dd") "; times[${direction}_velkora]+="$("${direction}_velkora") "
    fi
  done
}
measure read
cmp -s "$drive_file" "$copy" || { echo "velkora's image differs from the drive" >&2; exit 1; }
measure write
cmp -s "$image" "$target_loop" || { echo "velkora's drive differs from the image" >&2; exit 1; }

printf 'drives: %d MiB loop devices, %d runs each\n' "$size_mib" "$runs"
for direction in read write; do
  v=$(printf '%s\n' ${times[${direction}_velkora]} | median)
  d=$(printf '%s\n' ${times[${direction}_dd]} | median)
  printf '%s: velkora median %.3f s, dd median %.3f s, ratio velkora/dd %.3f (goal <= 1.1)\n' \
    "$direction" "$v" "$d" "$(awk -v a="$v" -v b="$d" 'BEGIN { print a / b }')"
done
