// Damaged and hostile blocks: the decoder answers 0 (or the declared length
// with exactly the bytes the reference decoder produces), and never reads
// outside the block or writes outside its area.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace velkora::codec_test {
namespace {

// Decodes blocks of one length, placed against a fence, into an area fenced
// just after its capacity, and checks each answer against the reference
// decoder. The fenced areas are made once and reused.
class FencedDecoder {
 public:
  FencedDecoder(size_t blockLength, int64_t capacity)
      : block_(blockLength), out_(static_cast<size_t>(std::max<int64_t>(capacity, 0))), capacity_(capacity) {}

  int64_t Decode(const Bytes& block, Bytes* output = nullptr) {
    EXPECT_EQ(block.size(), block_.size());
    std::copy(block.begin(), block.end(), block_.data());
    const int64_t result = DecompressBlock(block_.data(), static_cast<int64_t>(block.size()), out_.data(), capacity_);
    const Walk walk = WalkBlock(block, capacity_);
    EXPECT_EQ(result, walk.result);
    if (result > 0 && result == walk.result) {
      EXPECT_TRUE(std::equal(walk.output.begin(), walk.output.end(), out_.data())) << "decoded bytes differ";
    }
    if (output != nullptr) output->assign(out_.data(), out_.data() + std::max<int64_t>(result, 0));
    return result;
  }

 private:
  FencedBuffer block_;
  FencedBuffer out_;
  int64_t capacity_;
};

int64_t DecodeFenced(const Bytes& block, int64_t capacity, Bytes* output = nullptr) {
  return FencedDecoder(block.size(), capacity).Decode(block, output);
}

// Valid blocks of every kind, small enough to damage byte by byte.
std::vector<std::pair<Bytes, Bytes>> SampleBlocks() {
  std::vector<std::pair<Bytes, Bytes>> blocks;
  for (DataKind kind : kAllDataKinds) {
    for (size_t n : {size_t{3}, size_t{14}, size_t{90}, size_t{700}, size_t{2500}}) {
      Bytes input = MakeData(kind, n, BaseSeed() + n);
      Bytes block = Compress(input);
      blocks.emplace_back(std::move(input), std::move(block));
    }
  }
  return blocks;
}

// Every valid block needs all of its bytes: a block cut short anywhere is
// damaged, whether the cut falls in the prefix, an operand, an extension, a
// literal run or between instructions.
TEST(CodecDamagedBlock, TruncatedBlocksGiveZero) {
  for (const auto& [input, block] : SampleBlocks()) {
    SCOPED_TRACE("n = " + std::to_string(input.size()));
    for (size_t cut = 0; cut < block.size(); ++cut) {
      const Bytes shorter(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut));
      ASSERT_EQ(DecodeFenced(shorter, static_cast<int64_t>(input.size())), 0) << "cut at " << cut;
    }
  }
}

TEST(CodecDamagedBlock, FlippedBytesStayInsideTheirAreas) {
  for (const auto& [input, block] : SampleBlocks()) {
    SCOPED_TRACE("n = " + std::to_string(input.size()));
    // Room for exactly the original length, and some to spare.
    FencedDecoder exact(block.size(), static_cast<int64_t>(input.size()));
    FencedDecoder roomy(block.size(), static_cast<int64_t>(input.size()) + 300);
    for (size_t at = 0; at < block.size(); ++at) {
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x10}, uint8_t{0x80}, uint8_t{0xFF}}) {
        Bytes damaged = block;
        damaged[at] ^= flip;
        SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        exact.Decode(damaged);
        roomy.Decode(damaged);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(CodecDamagedBlock, RandomBytesBehindAPrefix) {
  Rng pick(BaseSeed());
  for (int round = 0; round < 20000; ++round) {
    const uint64_t seed = pick.Next();
    Rng rng(seed);
    const uint32_t n = 1 + rng.Below(rng.Below(2) == 0 ? 64 : 40000);
    Bytes block = Prefix(n);
    const size_t streamLength = rng.Below(300);
    for (size_t i = 0; i < streamLength; ++i) {
      // Zeros and small codes often, so that extensions and literal runs occur.
      const uint32_t pickKind = rng.Below(4);
      block.push_back(static_cast<uint8_t>(pickKind == 0 ? 0 : pickKind == 1 ? rng.Below(32) : rng.Next()));
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    DecodeFenced(block, n);
    if (HasFailure()) return;
  }
}

// Blocks written by hand, one per rule of the decoder.
struct HandCase {
  std::string name;
  Bytes block;
  int64_t capacity;
  int64_t result;
  Bytes output;  // checked when result > 0
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandMadeBlocks : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandMadeBlocks, DecodeAsTheRulesSay) {
  const HandCase& c = GetParam();
  Bytes output;
  EXPECT_EQ(DecodeFenced(c.block, c.capacity, &output), c.result);
  if (c.result > 0) {
    EXPECT_EQ(output, c.output);
  }
}

const Bytes kAbcd = {'a', 'b', 'c', 'd'};
// An initial literal run of the four bytes a b c d.
const Bytes kStartAbcd = {21, 'a', 'b', 'c', 'd'};

// M2 instruction bytes for a match of length 3 to 8 at distance 1 to 2048.
Bytes M2(uint32_t length, uint32_t distance, uint32_t state) {
  return {static_cast<uint8_t>(((length - 1) << 5) | (((distance - 1) & 7) << 2) | state),
          static_cast<uint8_t>((distance - 1) >> 3)};
}

Bytes Pattern(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return out;
}

// A block that first produces the 16384 pattern bytes by a long literal run
// (16384 = 18 + 64 * 255 + 46), then appends `tail`.
Bytes AfterPattern16384(uint32_t n, const Bytes& tail) {
  return Concat({Prefix(n), {0x00}, Bytes(64, 0), {46}, Pattern(16384), tail});
}

Bytes PatternThenFirstBytes() {
  Bytes out = Pattern(16384);
  out.insert(out.end(), out.begin(), out.begin() + 3);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Codec, HandMadeBlocks,
    ::testing::Values(
        HandCase{"NoBlock", {}, 100, 0, {}}, HandCase{"OneByte", {0x05}, 100, 0, {}},
        HandCase{"EmptyBlock", {0x00, 0x00}, 100, 0, {}},
        HandCase{"EmptyInLongForm", {0x00, 0x80, 0x00, 0x00}, 100, 0, {}},
        HandCase{"LongPrefixCut", {0x00, 0x80, 0x01}, 70000, 0, {}},
        HandCase{"DeclaredAboveCapacity", Concat({Prefix(5), {22}, Bytes(5, 'x')}), 4, 0, {}},
        HandCase{"DeclaredAtCapacity", Concat({Prefix(5), {22}, Bytes(5, 'x')}), 5, 5, Bytes(5, 'x')},
        HandCase{"NegativeCapacity", Concat({Prefix(5), {22}, Bytes(5, 'x')}), -1, 0, {}},
        HandCase{"PrefixOnly", Prefix(10), 10, 0, {}},
        // The stream ends cleanly after five of ten bytes: damaged, not ten
        // bytes of which five are stale.
        HandCase{"StreamStopsShort", Concat({Prefix(10), {22}, Bytes(5, 'x')}), 10, 0, {}},
        HandCase{"LongestInitialLiteralRun", Concat({Prefix(238), {255}, Bytes(238, 'y')}), 238, 238, Bytes(238, 'y')},
        HandCase{"InitialLiteralRunPastBlock", Concat({Prefix(10), {27}, Bytes(5, 'x')}), 10, 0, {}},
        HandCase{"InitialLiteralRunPastLength", Concat({Prefix(3), {21}, kAbcd}), 100, 0, {}},
        HandCase{"LiteralRunAtStart", Concat({Prefix(18), {0x0F}, Bytes(18, 'z')}), 18, 18, Bytes(18, 'z')},
        HandCase{"LongLiteralRunAtStart", Concat({Prefix(19), {0x00, 0x01}, Bytes(19, 'z')}), 19, 19, Bytes(19, 'z')},
        HandCase{"ExtensionCutOff", Concat({Prefix(1000), {0x00, 0x00, 0x00}}), 1000, 0, {}},
        HandCase{"MatchBeforeAnyOutput", Concat({Prefix(3), M2(3, 1, 0)}), 3, 0, {}},
        HandCase{"MatchReachesOutputStart",
                 Concat({Prefix(7), kStartAbcd, M2(3, 4, 0)}),
                 7,
                 7,
                 {'a', 'b', 'c', 'd', 'a', 'b', 'c'}},
        HandCase{"MatchBeforeOutputStart", Concat({Prefix(7), kStartAbcd, M2(3, 5, 0)}), 7, 0, {}},
        HandCase{"ShortDistanceRepeats",
                 Concat({Prefix(12), kStartAbcd, M2(8, 1, 0)}),
                 12,
                 12,
                 {'a', 'b', 'c', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd', 'd'}},
        HandCase{"M2OperandMissing", Concat({Prefix(7), kStartAbcd, {0x40}}), 7, 0, {}},
        HandCase{"M3OperandMissing", Concat({Prefix(7), kStartAbcd, {0x21, 0x0C}}), 7, 0, {}},
        HandCase{"M4ExtensionCutOff", Concat({Prefix(70), kStartAbcd, {0x10, 0x00}}), 70, 0, {}},
        // A match that runs past n is cut there, and decoding goes on.
        HandCase{"MatchCutAtLength",
                 Concat({Prefix(6), kStartAbcd, M2(8, 4, 0), M2(3, 1, 0)}),
                 6,
                 6,
                 {'a', 'b', 'c', 'd', 'a', 'b'}},
        HandCase{"TrailingLiteralsPastLength", Concat({Prefix(5), kStartAbcd, M2(3, 1, 2), {'e', 'f'}}), 5, 0, {}},
        HandCase{"TrailingLiteralsPastBlock", Concat({Prefix(9), kStartAbcd, M2(3, 1, 2), {'e'}}), 9, 0, {}},
        HandCase{"LowCodeAfterLiteralRun", Concat({Prefix(7), kStartAbcd, {0x05, 0x00}}), 7, 0, {}},
        HandCase{"LowCodeAfterTrailingLiterals",
                 Concat({Prefix(9), kStartAbcd, M2(3, 1, 1), {'e'}, {0x05, 0x00}}),
                 9,
                 0,
                 {}},
        HandCase{"LowCodeAfterShortInitialRun", Concat({Prefix(6), {19, 'a', 'b'}, {0x05, 0x00}}), 6, 0, {}},
        // After trailing literals a single byte cannot be an instruction.
        HandCase{"LoneByteAfterTrailingLiterals", Concat({Prefix(2), {19, 'a', 'b'}, {0x05}}), 2, 2, {'a', 'b'}},
        HandCase{"LiteralRunAfterPlainMatch",
                 Concat({Prefix(11), kStartAbcd, M2(3, 4, 0), {0x01}, kAbcd}),
                 11,
                 11,
                 {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'a', 'b', 'c', 'd'}},
        // The published format's end instruction (M4, distance field 0) is an
        // ordinary match at distance 16384 here.
        HandCase{"M4AtDistance16384", AfterPattern16384(16387, {0x11, 0x00, 0x00}), 16387, 16387,
                 PatternThenFirstBytes()},
        HandCase{"M4BeyondOutput", AfterPattern16384(16388, {0x11, 0x04, 0x00}), 16388, 0, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velkora::codec_test
