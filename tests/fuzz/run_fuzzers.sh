#!/usr/bin/env bash
# Builds the block codec's fuzz targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into <build-dir>, and runs
# each for a bounded time (VELKORA_FUZZ_SECONDS, 30 by default) over a copy
# of its seed corpus. Fails when a fuzzer finds a crash; the input that
# caused it is left in <build-dir>.
#
#   bash tests/fuzz/run_fuzzers.sh <build-dir>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${VELKORA_FUZZ_SECONDS:-30}
mkdir -p "$build"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -pthread
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$root" -I"$root/tests/codec")
sources=("$root/image/lzo1x_codec.cpp" "$root/image/codec_thread_pool.cpp" "$root/tests/codec/codec_test_support.cpp")

status=0
for target in decompress round_trip; do
  exe="$build/fuzz_$target"
  echo "Building $exe" >&2
  clang++ "${flags[@]}" "$root/tests/fuzz/fuzz_$target.cpp" "${sources[@]}" -o "$exe"

  # The fuzzer adds what it finds to the first directory; the seeds in the
  # repository stay as they are.
  corpus="$build/corpus_$target"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"

  echo "Fuzzing $target for ${seconds}s" >&2
  if ! "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=70000 \
      -artifact_prefix="$build/$target-" -print_final_stats=1 "$corpus" 2>"$build/fuzz_$target.log"; then
    tail -n 40 "$build/fuzz_$target.log" >&2
    echo "fuzz_$target found a failure; the input is in $build/$target-*" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/fuzz_$target.log" >&2 || true
  fi
done
exit $status
