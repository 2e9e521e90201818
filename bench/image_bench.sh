#!/usr/bin/env bash
# Times imaging a drive-like raw image to ".imgc" with `velkora copy` and
# restoring it, against `lzop -1` and `lzop -d` on the same file in the same
# run, and prints the ratios of the median times and the output sizes. Every
# step writes a file and ends with that file flushed to the disk (velkora
# flushes before "Task complete."; each step is followed by a sync of its
# output all the same). The order of the tools alternates from run to run.
#
#   bash bench/image_bench.sh [--size-mib N] [--runs N] [--dir DIR]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
parse_bench_arguments "$@"
source "$root/scripts/common.sh"
bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
build="$root/build-image-bench"
configure_and_build "$root" "$build" -DVELKORA_BUILD_TESTS=OFF -DVELKORA_BUILD_BENCH=ON >/dev/null
velkora="$build/cli/velkora"

use_work_dir image-bench
source_image="$work_dir/source.img"
image="$work_dir/image.imgc"
lzo="$work_dir/image.lzo"
restored="$work_dir/restored.img"
raw_copy="$work_dir/raw-copy.img"

make_drive_like_file "$build/bench/image/make_drive_image" "$source_image"
sync
cat "$source_image" > /dev/null  # every tool starts from a warm page cache

image_times=() lzop_times=() restore_times=() unlzop_times=() raw_times=()
time_velkora() {
  image_times+=("$(seconds_of_new "$image" "$velkora" copy "$source_image" "$image")")
  restore_times+=("$(seconds_of_new "$restored" "$velkora" copy "$image" "$restored")")
  raw_times+=("$(seconds_of_new "$raw_copy" "$velkora" copy "$source_image" "$raw_copy")")
  rm -f "$raw_copy"
}
time_lzop() {
  lzop_times+=("$(seconds_of_new "$lzo" lzop -1 -f -o "$lzo" "$source_image")")
  unlzop_times+=("$(seconds_of_new "$restored" lzop -d -f -o "$restored" "$lzo")")
}

# One untimed round first, which also checks both round trips.
seconds_of_new "$image" "$velkora" copy "$source_image" "$image" > /dev/null
seconds_of_new "$restored" "$velkora" copy "$image" "$restored" > /dev/null
cmp -s "$source_image" "$restored" || { echo "velkora's restored image differs from the source" >&2; exit 1; }
seconds_of_new "$lzo" lzop -1 -f -o "$lzo" "$source_image" > /dev/null
seconds_of_new "$restored" lzop -d -f -o "$restored" "$lzo" > /dev/null
cmp -s "$source_image" "$restored" || { echo "lzop's restored image differs from the source" >&2; exit 1; }
for ((run = 1; run <= runs; run++)); do
  if (( run % 2 )); then time_velkora; time_lzop; else time_lzop; time_velkora; fi
  echo "run $run: image ${image_times[-1]} s, lzop -1 ${lzop_times[-1]} s," \
       "restore ${restore_times[-1]} s, lzop -d ${unlzop_times[-1]} s, raw copy ${raw_times[-1]} s" >&2
done
# Peak memory (maximum resident set) of one imaging and one restoring run.
peak_kib() {  # output file, then the command
  local output=$1
  shift
  rm -f "$output"
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
image_peak=$(peak_kib "$image" "$velkora" copy "$source_image" "$image")
restore_peak=$(peak_kib "$restored" "$velkora" copy "$image" "$restored")
image_size=$(stat -c %s "$image")
lzo_size=$(stat -c %s "$lzo")
rm -f "$restored"

med() { printf '%s\n' "$@" | median; }
image_median=$(med "${image_times[@]}")
lzop_median=$(med "${lzop_times[@]}")
restore_median=$(med "${restore_times[@]}")
raw_median=$(med "${raw_times[@]}")
unlzop_median=$(med "${unlzop_times[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf 'source: %d MiB drive-like raw image, %d runs each\n' "$size_mib" "$runs"
printf 'imaging   velkora copy .img -> .imgc median: %.3f s; lzop -1 median: %.3f s; throughput velkora/lzop: %s (goal >= 2)\n' \
  "$image_median" "$lzop_median" "$(ratio "$lzop_median" "$image_median")"
printf 'imaging against a raw velkora copy (median %.3f s): time ratio imgc/raw: %s (goal <= 1.3)\n' \
  "$raw_median" "$(ratio "$image_median" "$raw_median")"
printf 'restoring velkora copy .imgc -> .img median: %.3f s; lzop -d median: %.3f s; throughput velkora/lzop: %s (goal >= 2)\n' \
  "$restore_median" "$unlzop_median" "$(ratio "$unlzop_median" "$restore_median")"
printf 'peak memory: imaging %d KiB, restoring %d KiB\n' "$image_peak" "$restore_peak"
printf 'sizes: .imgc %d bytes, .lzo %d bytes, source %d bytes; size ratio imgc/lzo: %s (goal <= 1.02)\n' \
  "$image_size" "$lzo_size" "$((size_mib * 1048576))" "$(ratio "$image_size" "$lzo_size")"
