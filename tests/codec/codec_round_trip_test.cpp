// Blocks decode to their input, on every kind of data and at every length
// that matters, and neither side touches memory outside its areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace velkora::codec_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCanary = 0xA5;

// Compresses into an area of exactly CompressBound bytes and decodes into one
// of exactly n bytes, both fenced, so that any access outside them faults;
// the reference decoder must read the same block the same way.
void ExpectRoundTrip(const Bytes& input) {
  const size_t n = input.size();
  const FencedBuffer source(input);
  FencedBuffer block(static_cast<size_t>(CompressBound(static_cast<int64_t>(n))));
  const int64_t length = CompressBlock(source.data(), static_cast<int64_t>(n), block.data());
  ASSERT_GE(length, 2);
  ASSERT_LE(length, static_cast<int64_t>(block.size()));

  const FencedBuffer stored(Bytes(block.data(), block.data() + length));
  for (FenceSide side : {FenceSide::After, FenceSide::Before}) {
    FencedBuffer out(n, side);
    const int64_t result = DecompressBlock(stored.data(), length, out.data(), static_cast<int64_t>(n));
    ASSERT_EQ(result, static_cast<int64_t>(n));
    ASSERT_TRUE(std::equal(input.begin(), input.end(), out.data()));
  }
  if (n <= (1u << 20)) {
    const Walk walk = WalkBlock(stored.data(), static_cast<size_t>(length), static_cast<int64_t>(n));
    ASSERT_EQ(walk.result, static_cast<int64_t>(n));
    ASSERT_EQ(walk.output, input);
  }
}

TEST(CodecRoundTrip, EveryLengthUpTo300) {
  for (DataKind kind : kAllDataKinds) {
    for (size_t n = 0; n <= 300; ++n) {
      const uint64_t seed = BaseSeed() + n;
      SCOPED_TRACE(DataKindName(kind) + ", n = " + std::to_string(n) + ", seed " + std::to_string(seed));
      ExpectRoundTrip(MakeData(kind, n, seed));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CodecRoundTrip, LengthsAtTheFormatsEdges) {
  const size_t lengths[] = {13, 14, 15, 22, 23, 32767, 32768, 49151, 49152, 65535, 65536, 100000, 1u << 20};
  for (DataKind kind : kAllDataKinds) {
    for (size_t n : lengths) {
      const uint64_t seed = BaseSeed() ^ n;
      SCOPED_TRACE(DataKindName(kind) + ", n = " + std::to_string(n) + ", seed " + std::to_string(seed));
      ExpectRoundTrip(MakeData(kind, n, seed));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CodecRoundTrip, SeededKindsAndLengths) {
  Rng pick(BaseSeed());
  for (int round = 0; round < 150; ++round) {
    const uint64_t seed = pick.Next();
    Rng rng(seed);
    const auto kind = kAllDataKinds[rng.Below(std::size(kAllDataKinds))];
    const size_t n = rng.Below(4) == 0 ? rng.Below(200000) : rng.Below(5000);
    SCOPED_TRACE(DataKindName(kind) + ", n = " + std::to_string(n) + ", seed " + std::to_string(seed));
    ExpectRoundTrip(MakeData(kind, n, seed));
    if (HasFatalFailure()) return;
  }
}

// Matches right at the limits of each instruction's reach: the input repeats
// a stretch of mixed data at the given distance, so long matches at exactly
// that distance abound.
TEST(CodecRoundTrip, MatchesAtTheDistanceLimits) {
  const size_t distances[] = {1, 2, 3, 7, 8, 15, 16, 2048, 2049, 16384, 16385, 49151, 49152};
  for (size_t distance : distances) {
    const uint64_t seed = BaseSeed() + distance;
    SCOPED_TRACE("distance " + std::to_string(distance) + ", seed " + std::to_string(seed));
    Bytes input = MakeData(DataKind::Mixed, distance, seed);
    const Bytes random = MakeData(DataKind::Random, distance, seed);
    // Random bytes first, so that the repeat is the only way to compress.
    std::copy(random.begin(), random.begin() + static_cast<ptrdiff_t>(distance / 2), input.begin());
    for (size_t i = 0; i < 3 * distance + 100; ++i) input.push_back(input[input.size() - distance]);
    ExpectRoundTrip(input);
    if (HasFatalFailure()) return;
  }
}

// The largest block the image format uses, once of zeros (one long match)
// and once of mixed data.
TEST(CodecRoundTrip, LargestBlock) {
  constexpr size_t kLargest = 33554432;
  for (DataKind kind : {DataKind::Zeros, DataKind::Mixed}) {
    SCOPED_TRACE(DataKindName(kind));
    ExpectRoundTrip(MakeData(kind, kLargest, BaseSeed()));
  }
}

// A canary after the declared length, in an area larger than the block
// needs: the decoder writes nothing at or past n even when it could.
TEST(CodecRoundTrip, DecoderWritesNothingPastTheDeclaredLength) {
  const size_t lengths[] = {1, 5, 14, 40, 333, 4096, 70000};
  for (DataKind kind : kAllDataKinds) {
    for (size_t n : lengths) {
      SCOPED_TRACE(DataKindName(kind) + ", n = " + std::to_string(n));
      const Bytes input = MakeData(kind, n, BaseSeed() + n);
      const Bytes block = Compress(input);
      for (size_t spare : {size_t{0}, size_t{1}, size_t{64}}) {
        Bytes out(n + spare + 64, kCanary);
        EXPECT_EQ(DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(),
                                  static_cast<int64_t>(n + spare)),
                  static_cast<int64_t>(n));
        EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
        EXPECT_TRUE(
            std::all_of(out.begin() + static_cast<ptrdiff_t>(n), out.end(), [](uint8_t b) { return b == kCanary; }));
      }
    }
  }
}

TEST(CodecRoundTrip, IncompressibleDataGrowsByAboutOneByteIn255) {
  for (size_t n : {size_t{1000}, size_t{65536}, size_t{1u << 20}}) {
    const Bytes block = Compress(MakeData(DataKind::Random, n, BaseSeed()));
    EXPECT_LE(block.size(), n + n / 255 + 8) << "n = " << n;
  }
}

}  // namespace
}  // namespace velkora::codec_test
