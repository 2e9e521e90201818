# What the copy benchmarks share: their arguments, the velkora they time, the
# wall time of a run and the median of runs. Source it from a benchmark.

size_mib=2048
runs=5
work_dir=""
velkora=""

# [--size-mib N] [--runs N] [--dir DIR] [--velkora PATH]
parse_bench_arguments() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --size-mib) size_mib=$2; shift 2 ;;
      --runs) runs=$2; shift 2 ;;
      --dir) work_dir=$2; shift 2 ;;
      --velkora) velkora=$2; shift 2 ;;
      *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
  done
}

# Builds velkora without tests unless --velkora named one; extra packages may follow.
build_velkora_unless_given() {
  local root=$1; shift
  [ -n "$velkora" ] && return 0
  source "$root/scripts/common.sh"
  bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}" "$@"
  configure_and_build "$root" "$root/build-bench" -DVELKORA_BUILD_TESTS=OFF -DVELKORA_BUILD_BENCH=OFF >/dev/null
  velkora="$root/build-bench/cli/velkora"
}

# Installs the build's packages and the peers named after ROOT, and builds
# velkora with the benchmark programs (make_drive_image, codec_bench) unless
# --velkora named such a build.
build_velkora_with_benchmarks() {
  local root=$1; shift
  source "$root/scripts/common.sh"
  bash "$root/scripts/install-deps.sh" "${BUILD_PACKAGES[@]}" "$@"
  [ -n "$velkora" ] && return 0
  configure_and_build "$root" "$root/build-image-bench" -DVELKORA_BUILD_TESTS=OFF -DVELKORA_BUILD_BENCH=ON >/dev/null
  velkora="$root/build-image-bench/cli/velkora"
}

wall_seconds() {  # runs a command after a sync, prints its wall time in seconds
  local start end
  sync
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

bench_loops=()
made_work_dir=""

# Detaches the loop devices the benchmark attached and removes the work
# folder it made (never one given with --dir).
bench_cleanup() {
  local loop
  for loop in "${bench_loops[@]}"; do losetup -d "$loop"; done
  [ -n "$made_work_dir" ] && rm -rf "$made_work_dir"
  return 0
}

# The work folder: the one --dir named, or a new one named after the
# benchmark and removed at the end.
use_work_dir() {
  trap bench_cleanup EXIT
  [ -n "$work_dir" ] && return 0
  work_dir=$(mktemp -d "${TMPDIR:-/var/tmp}/velkora-$1.XXXXXX")
  made_work_dir=$work_dir
}

# Attaches FILE as a loop device, detached at the end; its path goes into
# the variable named NAME.
attach_loop() {  # NAME FILE
  local device
  device=$(losetup --find --show "$2")
  bench_loops+=("$device")
  printf -v "$1" '%s' "$device"
}

# size_mib of 8 MiB of random bytes and 8 MiB of zeros in turn, like a used
# drive, at FILE, unless a file of that size is there already.
make_used_drive_file() {  # FILE
  [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq $((size_mib * 1048576)) ] && return 0
  echo "Making a ${size_mib} MiB used-drive image in $(dirname "$1") ..." >&2
  local mib
  for ((mib = 0; mib < size_mib; mib += 8)); do
    if (( (mib / 8) % 2 == 0 )); then head -c 8M /dev/urandom; else head -c 8M /dev/zero; fi
  done > "$1"
}

# A drive-like image (code, text, zeros and random data) made by MAKER at
# FILE, unless a file of size_mib is there already.
make_drive_like_file() {  # MAKER FILE
  [ -f "$2" ] && [ "$(stat -c %s "$2")" -eq $((size_mib * 1048576)) ] && return 0
  echo "Making a ${size_mib} MiB drive-like image in $(dirname "$2") ..." >&2
  "$1" "$2" "$size_mib"
}

# Times a command that writes OUTPUT (a file or a drive), from a sync to its
# output on the disk; prints the wall time in seconds.
seconds_of() {  # OUTPUT COMMAND...
  local output=$1 start end
  shift
  sync
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  sync "$output"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# The same for a command that makes OUTPUT as a new file: an old one goes first.
seconds_of_new() {  # OUTPUT_FILE COMMAND...
  rm -f "$1"
  seconds_of "$@"
}
