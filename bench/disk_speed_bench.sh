#!/usr/bin/env bash
# Times copies of a drive-like raw image against the limit of the disk and the
# formats' own tools, in one run, alternating, medians, every output flushed:
#   raw copy .img -> new .img        vs  cat + sync, dd bs=1M conv=fsync
#   restoring .imgc -> new .img      vs  cat + sync, zstd -d + sync
#   imaging .img -> .imgc            vs  lzop -1 (and the sizes)
# The timings are noisy where other work shares the machine: read the medians
# and the ratios, not single runs.
#
#   bash bench/disk_speed_bench.sh [--size-mib N] [--runs N] [--dir DIR]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
size_mib=1024
parse_bench_arguments "$@"
source "$root/scripts/common.sh"
build_velkora_with_benchmarks "$root" "${BENCH_PACKAGES[@]}" zstd
make_drive_image="$(dirname "$velkora")/../bench/image/make_drive_image"

use_work_dir disk-bench
source_image="$work_dir/source.img"
image="$work_dir/image.imgc"
zst="$work_dir/image.img.zst"
lzo="$work_dir/image.lzo"
target="$work_dir/target.img"

make_drive_like_file "$make_drive_image" "$source_image"
rm -f "$image"
"$velkora" copy "$source_image" "$image" > /dev/null
zstd -q -1 -T0 -f -o "$zst" "$source_image"
sync
cat "$source_image" "$image" "$zst" > /dev/null  # every tool starts from a warm page cache

cat_to() { cat "$1" > "$2"; }

declare -A times
steps=(cat dd1m copy restore unzstd image lzop)
run_step() {
  local seconds
  case "$1" in
    cat) seconds=$(seconds_of_new "$target" cat_to "$source_image" "$target") ;;
    dd1m) seconds=$(seconds_of_new "$target" dd if="$source_image" of="$target" bs=1M conv=fsync) ;;
    copy) seconds=$(seconds_of_new "$target" "$velkora" copy "$source_image" "$target") ;;
    restore) seconds=$(seconds_of_new "$target" "$velkora" copy "$image" "$target") ;;
    unzstd) seconds=$(seconds_of_new "$target" zstd -q -d -f -o "$target" "$zst") ;;
    image) seconds=$(seconds_of_new "$target.imgc" "$velkora" copy "$source_image" "$target.imgc") ;;
    lzop) seconds=$(seconds_of_new "$lzo" lzop -1 -f -o "$lzo" "$source_image") ;;
  esac
  times[$1]+="$seconds "
}

# The round trip is checked once, untimed.
"$velkora" copy "$image" "$target" > /dev/null
cmp -s "$source_image" "$target" || { echo "velkora's restored image differs from the source" >&2; exit 1; }
rm -f "$target"
for ((run = 1; run <= runs; run++)); do
  # Each run takes the steps in another order, so no tool always follows the same one.
  order=("${steps[@]:run % ${#steps[@]}}" "${steps[@]:0:run % ${#steps[@]}}")
  for step in "${order[@]}"; do run_step "$step"; done
  echo "run $run done" >&2
done
lzop -1 -f -o "$lzo" "$source_image"
image_size=$(stat -c %s "$image")
lzo_size=$(stat -c %s "$lzo")
peak_kib() {  # output file, then the command
  rm -f "$1"
  shift
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
copy_peak=$(peak_kib "$target" "$velkora" copy "$source_image" "$target")
restore_peak=$(peak_kib "$target" "$velkora" copy "$image" "$target")
image_peak=$(peak_kib "$target.imgc" "$velkora" copy "$source_image" "$target.imgc")
rm -f "$target" "$target.imgc"

med() { printf '%s\n' ${times[$1]} | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
for step in "${steps[@]}"; do printf '%-8s median %.3f s (runs: %s)\n' "$step" "$(med "$step")" "${times[$step]}"; done
printf 'source: %d MiB drive-like raw image, %d runs each\n' "$size_mib" "$runs"
printf 'raw copy time / cat+sync: %s (goal <= 1.15); / dd bs=1M conv=fsync: %s\n' \
  "$(ratio "$(med copy)" "$(med cat)")" "$(ratio "$(med copy)" "$(med dd1m)")"
printf 'restore .imgc time / cat+sync: %s (goal <= 1.2); throughput / zstd -d+sync: %s (goal >= 1.5)\n' \
  "$(ratio "$(med restore)" "$(med cat)")" "$(ratio "$(med unzstd)" "$(med restore)")"
printf 'imaging throughput / lzop -1: %s (goal >= 2); size imgc/lzo: %s (goal <= 1.02)\n' \
  "$(ratio "$(med lzop)" "$(med image)")" "$(ratio "$image_size" "$lzo_size")"
printf 'peak memory: copy %d KiB, restore %d KiB, imaging %d KiB (goal <= 114688 KiB)\n' \
  "$copy_peak" "$restore_peak" "$image_peak"
