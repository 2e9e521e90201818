// Conformance with the published LZO1X format, with liblzo2 as the judge:
// our streams decode with its safe decoder once the prefix gives way to the
// format's end instruction, and its streams decode with ours once the end
// instruction gives way to our prefix.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <string>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace velkora::codec_test {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kEndInstruction = {0x11, 0x00, 0x00};

class CodecConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(lzo_init(), LZO_E_OK); }
};

size_t PrefixLength(size_t n) { return n < 0x8000 ? 2 : 4; }

struct Sample {
  std::string name;
  Bytes input;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  const size_t lengths[] = {1, 3, 13, 14, 20, 100, 238, 239, 1000, 4096, 32767, 32768, 65536, 100000, 1u << 20};
  for (DataKind kind : kAllDataKinds) {
    for (size_t n : lengths) {
      const uint64_t seed = BaseSeed() + 17 * n;
      samples.push_back({DataKindName(kind) + ", n = " + std::to_string(n) + ", seed " + std::to_string(seed),
                         MakeData(kind, n, seed)});
    }
  }
  return samples;
}

// Decodes a block of ours with liblzo2, once its prefix gives way to the
// format's end instruction.
void ExpectReferenceLibraryDecodes(const Bytes& block, const Bytes& input) {
  Bytes stream(block.begin() + static_cast<ptrdiff_t>(PrefixLength(input.size())), block.end());
  stream.insert(stream.end(), kEndInstruction.begin(), kEndInstruction.end());
  Bytes out(input.size() + 16);
  lzo_uint outLength = out.size();
  ASSERT_EQ(lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &outLength, nullptr), LZO_E_OK);
  ASSERT_EQ(outLength, input.size());
  out.resize(outLength);
  ASSERT_EQ(out, input);
}

TEST_F(CodecConformance, OurStreamsDecodeWithTheReferenceLibrary) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    ASSERT_NO_FATAL_FAILURE(ExpectReferenceLibraryDecodes(Compress(sample.input), sample.input));
  }
}

// Chunks joined into one stream, at the smallest chunks and at the product's.
TEST_F(CodecConformance, JoinedChunksDecodeWithTheReferenceLibrary) {
  const std::pair<size_t, size_t> cases[] = {
      {static_cast<size_t>(kMinChunkBytes), 7 * static_cast<size_t>(kMinChunkBytes) + 5},
      {static_cast<size_t>(kChunkBytes), 2 * static_cast<size_t>(kChunkBytes) + 3},
  };
  for (DataKind kind : kAllDataKinds) {
    for (const auto& [chunk, n] : cases) {
      SCOPED_TRACE(DataKindName(kind) + ", chunk " + std::to_string(chunk) + ", n = " + std::to_string(n));
      const Bytes input = MakeData(kind, n, BaseSeed() + n);
      Bytes block(static_cast<size_t>(CompressBound(static_cast<int64_t>(n))));
      block.resize(static_cast<size_t>(
          CompressBlockInChunks(input.data(), static_cast<int64_t>(n), block.data(), static_cast<int64_t>(chunk), 0)));
      ASSERT_NO_FATAL_FAILURE(ExpectReferenceLibraryDecodes(block, input));
    }
  }
}

TEST_F(CodecConformance, ReferenceStreamsDecodeWithOurs) {
  std::vector<unsigned char> workMemory(LZO1X_1_MEM_COMPRESS);
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    const size_t n = sample.input.size();
    Bytes stream(n + n / 16 + 64 + 3);
    lzo_uint streamLength = 0;
    ASSERT_EQ(lzo1x_1_compress(sample.input.data(), n, stream.data(), &streamLength, workMemory.data()), LZO_E_OK);
    stream.resize(streamLength);
    ASSERT_GE(stream.size(), kEndInstruction.size());
    ASSERT_TRUE(std::equal(kEndInstruction.begin(), kEndInstruction.end(), stream.end() - 3));
    stream.resize(stream.size() - 3);

    Bytes block = Prefix(static_cast<uint32_t>(n));
    block.insert(block.end(), stream.begin(), stream.end());
    Bytes out(n);
    ASSERT_EQ(DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), static_cast<int64_t>(n)),
              static_cast<int64_t>(n));
    ASSERT_EQ(out, sample.input);
  }
}

}  // namespace
}  // namespace velkora::codec_test
