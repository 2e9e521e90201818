#!/usr/bin/env bash
# Prints every speed and memory goal of the copy with its peer measured in
# the same run, and `cat` writing the same bytes beside it: alternating runs,
# medians, every output flushed. One line per goal starts with "GOAL" and
# ends with "met" or "MISSED".
#
#   drives (loop devices, needs root):
#     image -> drive           vs dd bs=1M oflag=direct conv=fsync          <= 1.1 x
#     .img.zst -> drive        vs zstd -dc | dd bs=1M oflag=direct ...       <= 1.0 x
#     .imgc -> drive           vs velkora's raw image -> drive              <= 1.15 x
#   files:
#     restoring .imgc -> .img  throughput vs zstd -d + sync                  >= 1.5 x
#     imaging .img -> .imgc    throughput vs lzop -1                         >= 2 x
#     a sparse 32 GiB image holding the data, imaged and copied, against the
#     data alone                                                             <= 1.5 x
#     peak memory of imaging, restoring and writing a drive                 <= 112 MiB
#   codec (codec_bench, liblzo2's lzo1x_1 in the same run), on the generated
#   drive-like and code-heavy corpora and on real files of this machine
#   (shared libraries, documentation).
#
# The machine's load is printed first: with other work on it the figures
# of two threads say little. Without root the drive goals are left out;
# with --lock FILE, they wait for the lock on FILE that tests of loop devices
# take on a shared machine.
#
#   bash bench/goals_bench.sh [--lock FILE] [--size-mib N] [--runs N] [--dir DIR] [--velkora PATH]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
size_mib=512
lock_file=""
if [ "${1:-}" = --lock ]; then
  lock_file=$2
  shift 2
fi
parse_bench_arguments "$@"
source "$root/scripts/common.sh"
build_velkora_with_benchmarks "$root" "${BENCH_PACKAGES[@]}" zstd
bench_bin="$(dirname "$velkora")/../bench"

use_work_dir goals-bench
source_image="$work_dir/source.img"
image="$work_dir/image.imgc"
zst="$work_dir/image.img.zst"
lzo="$work_dir/image.lzo"
out="$work_dir/out"
sparse="$work_dir/sparse.img"

echo "load: $(uptime)"
make_drive_like_file "$bench_bin/image/make_drive_image" "$source_image"
rm -f "$image"
"$velkora" copy "$source_image" "$image" > /dev/null
zstd -q -1 -T0 -f -o "$zst" "$source_image"
# The same data in a sparse 32 GiB file: eight pieces, holes between them.
piece_mib=$((size_mib / 8))
rm -f "$sparse"
for ((k = 0; k < 8; k++)); do
  dd if="$source_image" of="$sparse" bs=1M skip=$((k * piece_mib)) seek=$((k * 4096)) count=$piece_mib \
    conv=notrunc status=none
done
truncate -s 32G "$sparse"
sync
cat "$source_image" "$image" "$zst" > /dev/null  # every tool starts from a warm page cache

# Times each named command `runs` times, taking turns and starting each
# round with the next one; the medians go into median_of[name].
declare -A median_of
alternate() {  # NAME... (each a function that prints its seconds)
  local -A times=()
  local run k n=$# names=("$@")
  for name in "${names[@]}"; do "$name" > /dev/null; done  # untimed warm-up
  for ((run = 0; run < runs; run++)); do
    for ((k = 0; k < n; k++)); do
      local name=${names[$(((run + k) % n))]}
      times[$name]+="$("$name") "
    done
  done
  for name in "${names[@]}"; do median_of[$name]=$(printf '%s\n' ${times[$name]} | median); done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# GOAL line: text, value, comparison (<= or >=), goal.
goal() {
  local verdict
  verdict=$(awk -v v="$2" -v g="$4" -v op="$3" 'BEGIN { print ((op == "<=" ? v <= g : v >= g) ? "met" : "MISSED") }')
  printf 'GOAL %-62s %7s (goal %s %s) %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

peak_kib() {  # output file, then the command
  local output=$1
  shift
  rm -f "$output"
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

# --- files ---------------------------------------------------------------
restore_velkora() { seconds_of_new "$out.img" "$velkora" copy "$image" "$out.img"; }
restore_zstd() { seconds_of_new "$out.img" zstd -q -d -f -o "$out.img" "$zst"; }
restore_cat() { seconds_of_new "$out.img" sh -c 'cat "$1" > "$2"' sh "$source_image" "$out.img"; }
image_velkora() { seconds_of_new "$out.imgc" "$velkora" copy "$source_image" "$out.imgc"; }
image_lzop() { seconds_of_new "$lzo" lzop -1 -f -o "$lzo" "$source_image"; }
image_cat() { seconds_of_new "$out.raw" sh -c 'cat "$1" > "$2"' sh "$source_image" "$out.raw"; }
sparse_image() { seconds_of_new "$out.imgc" "$velkora" copy "$sparse" "$out.imgc"; }
sparse_copy() { seconds_of_new "$out.img" "$velkora" copy "$sparse" "$out.img"; }
data_copy() { seconds_of_new "$out.img" "$velkora" copy "$source_image" "$out.img"; }

restore_velkora > /dev/null
cmp -s "$source_image" "$out.img" || { echo "velkora's restored image differs from the source" >&2; exit 1; }
alternate restore_velkora restore_zstd restore_cat
printf 'restore .imgc -> .img: velkora %.3f s, zstd -d %.3f s, cat %.3f s (medians of %d)\n' \
  "${median_of[restore_velkora]}" "${median_of[restore_zstd]}" "${median_of[restore_cat]}" "$runs"
goal "restoring .imgc: throughput velkora / zstd -d" "$(ratio "${median_of[restore_zstd]}" "${median_of[restore_velkora]}")" ">=" 1.5
goal "restoring .imgc: time velkora / cat of the raw image" "$(ratio "${median_of[restore_velkora]}" "${median_of[restore_cat]}")" "<=" 1.1

alternate image_velkora image_lzop image_cat
printf 'imaging .img -> .imgc: velkora %.3f s, lzop -1 %.3f s, cat %.3f s; sizes .imgc %d, .lzo %d\n' \
  "${median_of[image_velkora]}" "${median_of[image_lzop]}" "${median_of[image_cat]}" \
  "$(stat -c %s "$out.imgc")" "$(stat -c %s "$lzo")"
goal "imaging to .imgc: throughput velkora / lzop -1" "$(ratio "${median_of[image_lzop]}" "${median_of[image_velkora]}")" ">=" 2

sparse_copy > /dev/null
[ "$(stat -c %s "$out.img")" -eq $((32 << 30)) ] && cmp -s -n $((piece_mib << 20)) "$sparse" "$out.img" ||
  { echo "velkora's copy of the sparse image differs from it" >&2; exit 1; }
alternate sparse_image sparse_copy data_copy image_velkora
printf 'sparse 32 GiB holding %d MiB: to .imgc %.3f s, to .img %.3f s; the data alone: to .imgc %.3f s, to .img %.3f s\n' \
  "$size_mib" "${median_of[sparse_image]}" "${median_of[sparse_copy]}" "${median_of[image_velkora]}" "${median_of[data_copy]}"
goal "sparse 32 GiB image to .imgc / its data alone" "$(ratio "${median_of[sparse_image]}" "${median_of[image_velkora]}")" "<=" 1.5
goal "sparse 32 GiB image to .img / its data alone" "$(ratio "${median_of[sparse_copy]}" "${median_of[data_copy]}")" "<=" 1.5

image_peak=$(peak_kib "$out.imgc" "$velkora" copy "$source_image" "$out.imgc")
restore_peak=$(peak_kib "$out.img" "$velkora" copy "$image" "$out.img")
rm -f "$out.img" "$out.imgc" "$out.raw"
goal "peak memory imaging (MiB)" "$((image_peak / 1024))" "<=" 112
goal "peak memory restoring (MiB)" "$((restore_peak / 1024))" "<=" 112

# --- drives ----------------------------------------------------------------
if [ "$(id -u)" -eq 0 ]; then
  if [ -n "$lock_file" ]; then
    exec 9> "$lock_file"
    flock 9
  fi
  drive_file="$work_dir/drive.img"
  truncate -s "${size_mib}M" "$drive_file"
  attach_loop drive "$drive_file"
  raw_velkora() { wall_seconds "$velkora" copy --yes "$source_image" "$drive"; }
  raw_dd() { wall_seconds dd if="$source_image" of="$drive" bs=1M oflag=direct conv=fsync; }
  raw_cat() { wall_seconds sh -c 'cat "$1" > "$2" && sync "$2"' sh "$source_image" "$drive"; }
  zst_velkora() { wall_seconds "$velkora" copy --yes "$zst" "$drive"; }
  zst_dd() { wall_seconds sh -c 'zstd -q -dc "$1" | dd of="$2" bs=1M iflag=fullblock oflag=direct conv=fsync' sh "$zst" "$drive"; }
  imgc_velkora() { wall_seconds "$velkora" copy --yes "$image" "$drive"; }
  alternate raw_velkora raw_dd raw_cat zst_velkora zst_dd imgc_velkora
  cmp -s "$source_image" "$drive" || { echo "velkora's drive differs from the image" >&2; exit 1; }
  printf 'onto a %d MiB loop device: image %.3f s, dd %.3f s, cat + sync %.3f s; .img.zst %.3f s, zstd -dc | dd %.3f s; .imgc %.3f s\n' \
    "$size_mib" "${median_of[raw_velkora]}" "${median_of[raw_dd]}" "${median_of[raw_cat]}" \
    "${median_of[zst_velkora]}" "${median_of[zst_dd]}" "${median_of[imgc_velkora]}"
  goal "image -> drive: velkora / dd oflag=direct" "$(ratio "${median_of[raw_velkora]}" "${median_of[raw_dd]}")" "<=" 1.1
  goal ".img.zst -> drive: velkora / zstd -dc | dd" "$(ratio "${median_of[zst_velkora]}" "${median_of[zst_dd]}")" "<=" 1.0
  goal ".imgc -> drive: velkora / velkora's image -> drive" "$(ratio "${median_of[imgc_velkora]}" "${median_of[raw_velkora]}")" "<=" 1.15
  drive_peak=$(/usr/bin/time -f %M "$velkora" copy --yes "$image" "$drive" 2>&1 >/dev/null | tail -n 1)
  goal "peak memory .imgc -> drive (MiB)" "$((drive_peak / 1024))" "<=" 112
else
  echo "drive goals left out: loop devices need root"
fi

# --- codec -----------------------------------------------------------------
codec_bench="$bench_bin/codec/codec_bench"
libs="$work_dir/libraries.txt"
docs="$work_dir/documents.txt"
find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 1 -type f -name '*.so*' 2>/dev/null | sort > "$libs"
find /usr/share/doc /usr/share/common-licenses /usr/include -type f ! -name '*.gz' 2>/dev/null | sort > "$docs"
codec_goals() {  # title, goals, then codec_bench's arguments
  local title=$1 goals=$2
  shift 2
  echo "codec, $title:"
  "$codec_bench" --repeat 3 --blocks 64K,32M --goals "$goals" "$@" | grep GOAL | grep -v " nz " | sed 's/^/  /'
}
codec_goals "drive-like corpus" 1.0,1.8,1.02 --mib 64
codec_goals "machine code: shared libraries of this machine" 1.05,1.9,1.01 --files "$libs" --mib 64
codec_goals "documentation of this machine" 1.0,1.8,1.02 --files "$docs" --mib 32
codec_goals "generated machine code" 1.0,1.8,1.02 --mib 64 --mix 0,100,0,0
codec_goals "generated code-heavy drive" 1.0,1.8,1.02 --mib 64 --mix 10,70,20,0
echo "load: $(uptime)"
