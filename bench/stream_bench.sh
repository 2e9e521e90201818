#!/usr/bin/env bash
# Times images as they are downloaded and published against the formats' own
# tools, in the same run, alternating, medians, every output flushed:
#   writing disk.img.xz and disk.img.zst onto a drive (a loop device)
#     vs  xz -dc / zstd -dc piped into dd of=DRIVE bs=4M oflag=direct
#   imaging to .img.zst  vs  zstd -1 -T0 on the same input (and the sizes)
#   and, as the limit, cat writing the raw image onto the drive
# and prints the peak memory of velkora for every kind of source and target.
# Needs root (loop devices).
#
#   bash bench/stream_bench.sh [--size-mib N] [--runs N] [--dir DIR] [--velkora PATH]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/bench_lib.sh"
size_mib=1024
parse_bench_arguments "$@"
[ "$(id -u)" -eq 0 ] || { echo "needs root for loop devices" >&2; exit 1; }
source "$root/scripts/common.sh"
bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}" zstd xz-utils gzip bzip2 zip time
if [ -z "$velkora" ]; then
  configure_and_build "$root" "$root/build-bench" -DVELKORA_BUILD_TESTS=OFF -DVELKORA_BUILD_BENCH=ON >/dev/null
  velkora="$root/build-bench/cli/velkora"
fi
make_drive_image="$root/build-bench/bench/image/make_drive_image"
[ -x "$make_drive_image" ] || cmake --build "$root/build-bench" --target make_drive_image >/dev/null

use_work_dir stream-bench
disk="$work_dir/disk.img"
target_file="$work_dir/drive.img"

make_drive_like_file "$make_drive_image" "$disk"
echo "Making its containers ..." >&2
xz -T0 -3 -c "$disk" > "$disk.xz"
zstd -q -1 -T0 -c "$disk" > "$disk.zst"
gzip -1 -c "$disk" > "$disk.gz"
bzip2 -1 -c "$disk" > "$disk.bz2"
(cd "$work_dir" && zip -q -1 disk.zip disk.img)
truncate -s "${size_mib}M" "$target_file"
attach_loop target_loop "$target_file"
sync
cat "$disk" "$disk".* > /dev/null  # every tool starts from a warm page cache


declare -A times
run_pair() {  # name, velkora command, peer command: alternating, times appended
  local name=$1 run
  for ((run = 1; run <= runs; run++)); do
    if (( run % 2 )); then
      times[${name}_velkora]+="$(seconds_of "$4" sh -c "$2") "; times[${name}_peer]+="$(seconds_of "$4" sh -c "$3") "
    else
      times[${name}_peer]+="$(seconds_of "$4" sh -c "$3") "; times[${name}_velkora]+="$(seconds_of "$4" sh -c "$2") "
    fi
  done
}

for kind in xz zst; do
  decoder=$([ "$kind" = xz ] && echo "xz -dc" || echo "zstd -dc")
  run_pair "drive_$kind" "'$velkora' copy --yes '$disk.$kind' '$target_loop'" \
    "$decoder '$disk.$kind' | dd of='$target_loop' bs=4M oflag=direct status=none" "$target_loop"
  cmp -s "$disk" "$target_loop" || { echo "the drive differs from the image after $kind" >&2; exit 1; }
done
run_pair drive_limit "cat '$disk' > '$target_loop'" "dd if='$disk' of='$target_loop' bs=4M oflag=direct status=none" \
  "$target_loop"
run_pair image_zst "rm -f '$work_dir/out.img.zst'; '$velkora' copy '$disk' '$work_dir/out.img.zst'" \
  "rm -f '$work_dir/peer.zst'; zstd -q -1 -T0 '$disk' -o '$work_dir/peer.zst'" "$work_dir"
zstd -q -dc "$work_dir/out.img.zst" | cmp -s - "$disk" || { echo "velkora's .img.zst does not decode to the image" >&2; exit 1; }

median_of() { printf '%s\n' ${times[$1]} | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf 'source: %d MiB drive-like image, %d runs each\n' "$size_mib" "$runs"
for kind in xz zst; do
  v=$(median_of "drive_${kind}_velkora") p=$(median_of "drive_${kind}_peer")
  printf 'disk.img.%s onto a loop device: velkora %.3f s, %s | dd oflag=direct %.3f s, ratio %s (goal <= 1.1)\n' \
    "$kind" "$v" "$([ "$kind" = xz ] && echo "xz -dc" || echo "zstd -dc")" "$p" "$(ratio "$v" "$p")"
done
printf 'the limit: cat of the raw image onto the drive %.3f s, dd bs=4M oflag=direct %.3f s\n' \
  "$(median_of drive_limit_velkora)" "$(median_of drive_limit_peer)"
v=$(median_of image_zst_velkora) p=$(median_of image_zst_peer)
printf 'imaging to .img.zst: velkora %.3f s, zstd -1 -T0 %.3f s, ratio %s (goal <= 1.1); sizes %d and %d, ratio %s (goal within 1 %%)\n' \
  "$v" "$p" "$(ratio "$v" "$p")" "$(stat -c %s "$work_dir/out.img.zst")" "$(stat -c %s "$work_dir/peer.zst")" \
  "$(ratio "$(stat -c %s "$work_dir/out.img.zst")" "$(stat -c %s "$work_dir/peer.zst")")"

peak_mib() {  # the command; prints velkora's maximum resident set in MiB
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'
}
printf 'peak memory (goal < 256 MiB):'
for source in "$disk.gz" "$disk.xz" "$disk.zst" "$disk.bz2" "$work_dir/disk.zip"; do
  rm -f "$work_dir/peak.img"
  printf ' %s -> .img %s MiB;' "${source##*.}" "$(peak_mib "$velkora" copy "$source" "$work_dir/peak.img")"
done
for target in out.img.xz out.img.zst out.img.gz; do
  rm -f "$work_dir/$target"
  printf ' .img -> %s %s MiB;' "${target#out.img.}" "$(peak_mib "$velkora" copy "$disk" "$work_dir/$target")"
done
printf '\n'
