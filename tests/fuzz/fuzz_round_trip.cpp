// Fuzz target for compress-then-decompress: any bytes as the input of a
// block. The block must fit CompressBound, decode to the input, follow the
// plain match pass wherever the encoder has no reason to step faster, and be
// refused when cut short or given too little room.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_round_trip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velkora;
  const auto n = static_cast<int64_t>(size);
  std::vector<uint8_t> block(static_cast<size_t>(CompressBound(n)));
  const int64_t length = CompressBlock(data, n, block.data());
  if (length < 2 || length > static_cast<int64_t>(block.size())) Fail("block length outside 2..CompressBound");

  std::vector<uint8_t> out(size);
  if (DecompressBlock(block.data(), length, out.data(), n) != n) Fail("block does not decode to its length");
  if (size > 0 && std::memcmp(out.data(), data, size) != 0) Fail("block does not decode to its input");
  if (length > 2 && DecompressBlock(block.data(), length - 1, out.data(), n) != 0) Fail("cut block accepted");
  if (n > 0 && DecompressBlock(block.data(), length, out.data(), n - 1) != 0) Fail("block accepted without room");

  const codec_test::ReferenceBlock reference = codec_test::ReferenceCompress(data, static_cast<uint32_t>(size));
  if (reference.longestMissRun < static_cast<size_t>(kMissesBeforeSkipping) &&
      (reference.bytes.size() != static_cast<size_t>(length) ||
       std::memcmp(reference.bytes.data(), block.data(), reference.bytes.size()) != 0)) {
    Fail("block differs from the plain match pass");
  }
  return 0;
}
