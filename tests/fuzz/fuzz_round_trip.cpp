// Fuzz target for compress-then-decompress: any bytes as the input of a
// block, compressed whole and in small chunks on the thread pool. Every
// block must fit CompressBound, decode to the input, keep the encoder's
// rules (matches inside their chunks among them), and be refused when cut
// short or given too little room; the chunked block must not depend on the
// threads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_round_trip: %s\n", what.c_str());
  std::abort();
}

std::vector<uint8_t> CompressInChunks(const uint8_t* data, int64_t n, int64_t chunkBytes, int threads) {
  std::vector<uint8_t> block(static_cast<size_t>(velkora::CompressBound(n)));
  const int64_t length = velkora::CompressBlockInChunks(data, n, block.data(), chunkBytes, threads);
  if (length < 2 || length > static_cast<int64_t>(block.size())) Fail("block length outside 2..CompressBound");
  block.resize(static_cast<size_t>(length));
  return block;
}

void CheckBlock(const std::vector<uint8_t>& block, const uint8_t* data, int64_t n, int64_t chunkBytes) {
  using namespace velkora;
  const auto length = static_cast<int64_t>(block.size());
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (DecompressBlock(block.data(), length, out.data(), n) != n) Fail("block does not decode to its length");
  if (n > 0 && std::memcmp(out.data(), data, static_cast<size_t>(n)) != 0) Fail("block does not decode to its input");
  if (length > 2 && DecompressBlock(block.data(), length - 1, out.data(), n) != 0) Fail("cut block accepted");
  if (n > 0 && DecompressBlock(block.data(), length, out.data(), n - 1) != 0) Fail("block accepted without room");

  const codec_test::Walk walk = codec_test::WalkBlock(block, n);
  if (walk.result != n) Fail("reference decoder refuses the block");
  const std::string broken =
      codec_test::EncoderRuleBroken(walk, static_cast<size_t>(n), static_cast<size_t>(chunkBytes));
  if (!broken.empty()) Fail(broken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velkora;
  const auto n = static_cast<int64_t>(size);
  CheckBlock(CompressInChunks(data, n, kChunkBytes, 0), data, n, kChunkBytes);

  // The smallest chunks, so that inputs of a few KiB already take the pool.
  const std::vector<uint8_t> chunked = CompressInChunks(data, n, kMinChunkBytes, 0);
  CheckBlock(chunked, data, n, kMinChunkBytes);
  if (CompressInChunks(data, n, kMinChunkBytes, 1) != chunked) Fail("chunked block depends on the threads");
  return 0;
}
