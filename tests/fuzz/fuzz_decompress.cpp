// Fuzz target for the decoder: any bytes as a block. The first input byte
// sets the room the decoder gets relative to the length the block declares,
// the area is allocated to exactly that room, and the answer must be the
// reference decoder's: 0, or the declared length with the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace {

constexpr int64_t kLargestRoom = 1 << 18;

// The length a block's prefix declares, or 0 when it has none.
int64_t DeclaredLength(const uint8_t* block, size_t length) {
  if (length < 2) return 0;
  const uint32_t first = block[0] | (block[1] << 8);
  if ((first & 0x8000) == 0) return first;
  if (length < 4) return 0;
  return (first & 0x7FFF) | (static_cast<int64_t>(block[2] | (block[3] << 8)) << 15);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_decompress: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t slack = static_cast<int64_t>(data[0] % 8) - 4;
  const uint8_t* block = data + 1;
  const size_t length = size - 1;
  const int64_t declared = DeclaredLength(block, length);
  int64_t capacity = declared + slack;
  if (capacity < 0) capacity = 0;
  if (capacity > kLargestRoom) capacity = kLargestRoom;

  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  const int64_t result = velkora::DecompressBlock(block, static_cast<int64_t>(length), out.data(), capacity);
  if (result != 0 && (result != declared || result > capacity)) Fail("answer is neither 0 nor the declared length");

  const velkora::codec_test::Walk walk = velkora::codec_test::WalkBlock(block, length, capacity);
  if (result != walk.result) Fail("answer differs from the reference decoder");
  if (result > 0 && std::memcmp(out.data(), walk.output.data(), static_cast<size_t>(result)) != 0) {
    Fail("bytes differ from the reference decoder");
  }
  return 0;
}
