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

wall_seconds() {  # runs a command after a sync, prints its wall time in seconds
  local start end
  sync
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
