#!/usr/bin/env bash
# What verifying costs: velkora writing an image onto a loop device, alone and
# with --verify, in the same run, against the limit of the device (dd writing
# the same bytes with direct I/O, and dd reading them back). Prints the ratio
# of the median times (goal: copy + verify <= 2.1 x the copy alone). Needs
# root (loop devices).
#
#   bash bench/verify_bench.sh [--size-mib N] [--runs N] [--dir DIR] [--velkora PATH]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
size_mib=1024
parse_bench_arguments "$@"
[ "$(id -u)" -eq 0 ] || { echo "needs root for loop devices" >&2; exit 1; }
build_velkora_unless_given "$root"

use_work_dir verify-bench
image="$work_dir/image.img"
target_file="$work_dir/target-drive.img"

make_used_drive_file "$image"
truncate -s "${size_mib}M" "$target_file"
attach_loop target_loop "$target_file"

copy_alone() { wall_seconds "$velkora" copy --yes "$image" "$target_loop"; }
copy_and_verify() { wall_seconds "$velkora" copy --yes --verify "$image" "$target_loop"; }
write_limit() { wall_seconds dd if="$image" of="$target_loop" oflag=direct bs=1M conv=fsync; }
read_limit() { wall_seconds dd if="$target_loop" of=/dev/null iflag=direct bs=8M; }

jobs=(copy_alone copy_and_verify write_limit read_limit)
declare -A times
for job in "${jobs[@]}"; do "$job" > /dev/null; done  # untimed warm-up
for ((run = 1; run <= runs; run++)); do
  # Each run in another order, so that no job always follows the same one.
  for ((i = 0; i < ${#jobs[@]}; i++)); do
    job=${jobs[$(( (i + run) % ${#jobs[@]} ))]}
    times[$job]+="$("$job") "
  done
done
"$velkora" copy --yes --verify "$image" "$target_loop" | tail -1 | grep -q "Verified: SHA-256" \
  || { echo "the verified copy did not verify" >&2; exit 1; }

declare -A m
for job in "${jobs[@]}"; do m[$job]=$(printf '%s\n' ${times[$job]} | median); done
limit=$(awk -v w="${m[write_limit]}" -v r="${m[read_limit]}" 'BEGIN { print w + r }')
printf 'verify: %d MiB image onto a loop device, %d runs each, medians\n' "$size_mib" "$runs"
printf 'copy alone %.3f s, copy + verify %.3f s, dd write %.3f s, dd read-back %.3f s\n' \
  "${m[copy_alone]}" "${m[copy_and_verify]}" "${m[write_limit]}" "${m[read_limit]}"
printf 'ratio copy+verify / copy alone %.3f (goal <= 2.1)\n' \
  "$(awk -v a="${m[copy_and_verify]}" -v b="${m[copy_alone]}" 'BEGIN { print a / b }')"
printf 'ratio copy+verify / (dd write + dd read-back) %.3f (the limit)\n' \
  "$(awk -v a="${m[copy_and_verify]}" -v b="$limit" 'BEGIN { print a / b }')"
