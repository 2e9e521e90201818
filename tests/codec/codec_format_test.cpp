// The blocks the encoder writes, byte for byte where the format fixes them,
// and the instructions it may use everywhere else.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace velkora::codec_test {
namespace {


Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

struct ExactCase {
  std::string name;
  Bytes input;
  Bytes block;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactBlocks : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactBlocks, EncodeExactlyAndDecodeBack) {
  const ExactCase& c = GetParam();
  EXPECT_EQ(Compress(c.input), c.block);
  Bytes out(c.input.size() + 1, 0xA5);
  EXPECT_EQ(DecompressBlock(c.block.data(), static_cast<int64_t>(c.block.size()), out.data(),
                            static_cast<int64_t>(c.input.size())),
            static_cast<int64_t>(c.input.size()));
  EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), out.begin()));
}

// A block of t trailing bytes after fifteen zeros matched at distance 1: the
// 5-byte literal run, the M3 match, and the tail.
Bytes TailAfterZeroRun(const Bytes& tail) { return Concat({Repeat(0, 20), tail}); }

Bytes TailBlock(const Bytes& tail, const Bytes& afterMatch) {
  const auto n = static_cast<uint8_t>(20 + tail.size());
  return Concat({{n, 0x00, 0x02, 0, 0, 0, 0, 0, 0x2D}, afterMatch, tail});
}

const Bytes kRandom1000 = MakeData(DataKind::Random, 1000, 7);

INSTANTIATE_TEST_SUITE_P(
    Codec, ExactBlocks,
    ::testing::Values(
        ExactCase{"Empty", {}, {0x00, 0x00}},
        ExactCase{"Abc", {0x61, 0x62, 0x63}, {0x03, 0x00, 0x14, 0x61, 0x62, 0x63}},
        ExactCase{"ThirteenBytes", Repeat(0x41, 13), Concat({{0x0D, 0x00, 0x1E}, Repeat(0x41, 13)})},
        // The single step of the pass finds the table empty.
        ExactCase{"FourteenEqualBytes", Repeat(0x07, 14), Concat({{0x0E, 0x00, 0x0B}, Repeat(0x07, 14)})},
        ExactCase{"FortyZeros", Repeat(0, 40), {0x28, 0x00, 0x02, 0, 0, 0, 0, 0, 0x20, 0x02, 0x00, 0x00}},
        ExactCase{"SeventyThousandZeros", Repeat(0, 70000),
                  Concat({{0x70, 0x91, 0x02, 0x00, 0x02, 0, 0, 0, 0, 0, 0x20}, Repeat(0, 274), {92, 0x00, 0x00}})},
        // One to three trailing literals ride on the state bits of the match.
        ExactCase{"OneTrailingLiteral", TailAfterZeroRun({0xAA}), TailBlock({0xAA}, {0x01, 0x00})},
        ExactCase{"ThreeTrailingLiterals", TailAfterZeroRun({0xAA, 0xBB, 0xCC}),
                  TailBlock({0xAA, 0xBB, 0xCC}, {0x03, 0x00})},
        ExactCase{"FourTrailingLiterals", TailAfterZeroRun({1, 2, 3, 4}), TailBlock({1, 2, 3, 4}, {0x00, 0x00, 0x01})},
        ExactCase{"NineTrailingLiterals", TailAfterZeroRun({1, 2, 3, 4, 5, 6, 7, 8, 9}),
                  TailBlock({1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x00, 0x00, 0x06})},
        // No match at all: one literal run of 1000 = 18 + 3 * 255 + 217.
        ExactCase{"IncompressibleThousand", kRandom1000,
                  Concat({{0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 217}, kRandom1000})}),
    [](const auto& info) { return info.param.name; });

struct PrefixCase {
  uint32_t n;
  Bytes prefix;
};

TEST(CodecFormat, LengthPrefixHasTwoOrFourBytes) {
  const PrefixCase cases[] = {
      {1, {0x01, 0x00}},
      {14, {0x0E, 0x00}},
      {32767, {0xFF, 0x7F}},
      {32768, {0x00, 0x80, 0x01, 0x00}},
      {70000, {0x70, 0x91, 0x02, 0x00}},
      {33554432, {0x00, 0x80, 0x00, 0x04}},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    const Bytes input = MakeData(DataKind::Mixed, c.n, BaseSeed());
    const Bytes block = Compress(input);
    ASSERT_GE(block.size(), c.prefix.size());
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), block.begin()));
    Bytes out(c.n);
    EXPECT_EQ(DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), c.n), c.n);
    EXPECT_EQ(out, input);
  }
}

TEST(CodecFormat, CompressBoundCoversTheWorstCase) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 3}, {1, 4}, {13, 16}, {14, 30}, {1600, 1716}, {33554432, 35651600},
  };
  for (const auto& [n, bound] : cases) EXPECT_EQ(CompressBound(n), bound) << "n = " << n;
}

TEST(CodecFormat, OutOfRangeLengthsWriteNothing) {
  uint8_t out[8] = {};
  const uint8_t in[1] = {};
  EXPECT_EQ(CompressBlock(in, -1, out), 0);
  EXPECT_EQ(CompressBlock(in, kMaxBlockInput + 1, out), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(CodecFormat, InputsUpToThirteenBytesAreOneInitialLiteralRun) {
  for (uint32_t n = 1; n <= 14; ++n) {
    const Bytes input = MakeData(DataKind::Zeros, n, 0);
    const Walk walk = WalkBlock(Compress(input), n);
    ASSERT_EQ(walk.result, n);
    const bool initialRun = walk.instructions.front().op == Op::InitialLiterals;
    EXPECT_EQ(initialRun, n <= 13) << "n = " << n;
    if (n <= 13) {
      EXPECT_EQ(walk.instructions.size(), 1u);
    }
  }
}

// Checks one instruction against the forms the encoder may write.
void ExpectEncoderForm(const Instruction& ins, size_t n) {
  switch (ins.op) {
    case Op::InitialLiterals: EXPECT_LE(n, 13u); break;
    case Op::Literals: EXPECT_GE(ins.length, 4u); break;
    case Op::M2:
      EXPECT_LE(ins.distance, 2048u);
      EXPECT_LE(ins.length, 8u);
      break;
    case Op::M3:
      EXPECT_LE(ins.distance, 16384u);
      // Short matches go to M2 when they can.
      if (ins.length <= 8) {
        EXPECT_GT(ins.distance, 2048u);
      }
      break;
    case Op::M4:
      // Distance 16384 would be the published format's end instruction.
      EXPECT_GT(ins.distance, 16384u);
      EXPECT_LE(ins.distance, 49151u);
      break;
  }
  if (ins.op == Op::M3 || ins.op == Op::M4) {
    // Far short matches agreed in four bytes before they were taken.
    if (ins.distance > 2048) {
      EXPECT_GE(ins.length, 4u);
    }
  }
}

TEST(CodecFormat, BlocksUseOnlyTheEncodersInstructions) {
  const size_t lengths[] = {14, 15, 40, 300, 4096, 65536, 200000};
  for (DataKind kind : kAllDataKinds) {
    for (size_t n : lengths) {
      const uint64_t seed = BaseSeed() + n;
      SCOPED_TRACE(DataKindName(kind) + ", n = " + std::to_string(n) + ", seed " + std::to_string(seed));
      const Bytes input = MakeData(kind, n, seed);
      const Bytes block = Compress(input);
      EXPECT_LE(block.size(), static_cast<size_t>(CompressBound(static_cast<int64_t>(n))));
      const Walk walk = WalkBlock(block, static_cast<int64_t>(n));
      ASSERT_EQ(walk.result, static_cast<int64_t>(n));
      EXPECT_EQ(walk.output, input);
      for (const Instruction& ins : walk.instructions) {
        SCOPED_TRACE("instruction at block offset " + std::to_string(ins.offset));
        ExpectEncoderForm(ins, n);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

// Wherever the encoder has no reason to step faster (no run of misses as
// long as kMissesBeforeSkipping), its blocks are those of the plain match
// pass, probing every position.
TEST(CodecFormat, MatchPassFollowsThePlainParse) {
  const size_t lengths[] = {14, 15, 16, 23, 100, 1000, 4096, 50000, 65536, 140000};
  int compared = 0;
  for (DataKind kind : kAllDataKinds) {
    for (size_t n : lengths) {
      for (uint64_t round = 0; round < 3; ++round) {
        const uint64_t seed = BaseSeed() + 31 * round + n;
        SCOPED_TRACE(DataKindName(kind) + ", n = " + std::to_string(n) + ", seed " + std::to_string(seed));
        const Bytes input = MakeData(kind, n, seed);
        const ReferenceBlock reference = ReferenceCompress(input.data(), static_cast<uint32_t>(n));
        if (reference.longestMissRun >= static_cast<size_t>(kMissesBeforeSkipping)) continue;
        ASSERT_EQ(Compress(input), reference.bytes);
        ++compared;
      }
    }
  }
  // Text, machine code, zeros and patterns never reach the skipping point.
  EXPECT_GE(compared, 4 * 10 * 3);
}

// The first run of misses starts at the first probe, four bytes into the
// block: a match after 127 misses there is still found.
TEST(CodecFormat, StepsFasterOnlyAfterTheWholeRunOfMisses) {
  Bytes input = MakeData(DataKind::Random, 4 + 127, BaseSeed());
  input.insert(input.end(), input.begin() + 4, input.begin() + 16);
  for (int i = 0; i < 20; ++i) input.push_back(static_cast<uint8_t>(0x40 + 5 * i));
  const ReferenceBlock reference = ReferenceCompress(input.data(), static_cast<uint32_t>(input.size()));
  ASSERT_EQ(reference.longestMissRun, 127u);
  EXPECT_EQ(Compress(input), reference.bytes);
}

// A run of `length` bytes repeated `distance` bytes later, with zeros between
// (which the encoder covers by one long match, entering no positions) and
// different bytes after each copy, so the second copy is one match of
// exactly that length and distance, if the format can reach it.
Bytes RepeatAtDistance(size_t distance, size_t length) {
  Rng rng(BaseSeed() + distance * 131 + length);
  Bytes run(length);
  for (auto& b : run) b = static_cast<uint8_t>(1 + rng.Below(255));
  Bytes input = {0x11, 0x22, 0x33, 0x44};
  input.insert(input.end(), run.begin(), run.end());
  input.push_back(0xF0);
  input.resize(4 + distance, 0);
  input.insert(input.end(), run.begin(), run.end());
  input.push_back(0xF1);
  for (int i = 0; i < 16; ++i) input.push_back(static_cast<uint8_t>(0x80 + 3 * i));
  return input;
}

struct DistanceCase {
  size_t distance;
  size_t length;
  bool matched;
  Op op;
};

TEST(CodecFormat, MatchInstructionFollowsDistanceAndLength) {
  const DistanceCase cases[] = {
      {100, 8, true, Op::M2},       {100, 9, true, Op::M3},       {100, 33, true, Op::M3},
      {100, 34, true, Op::M3},      {2048, 6, true, Op::M2},      {2049, 6, true, Op::M3},
      {16384, 6, true, Op::M3},     {16384, 40, true, Op::M3},    {16385, 6, true, Op::M4},
      {16385, 9, true, Op::M4},     {16385, 10, true, Op::M4},    {32769, 6, true, Op::M4},
      {49151, 6, true, Op::M4},     {49151, 300, true, Op::M4},   {49152, 6, false, Op::M4},
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance) + ", length " + std::to_string(c.length));
    const Bytes input = RepeatAtDistance(c.distance, c.length);
    const Bytes block = Compress(input);
    const Walk walk = WalkBlock(block, static_cast<int64_t>(input.size()));
    ASSERT_EQ(walk.result, static_cast<int64_t>(input.size()));
    ASSERT_EQ(walk.output, input);
    const Instruction* found = nullptr;
    for (const Instruction& ins : walk.instructions) {
      if (ins.op != Op::InitialLiterals && ins.op != Op::Literals && ins.distance == c.distance) found = &ins;
    }
    ASSERT_EQ(found != nullptr, c.matched);
    if (found != nullptr) {
      EXPECT_EQ(found->op, c.op);
      EXPECT_EQ(found->length, c.length);
    }
    Bytes out(input.size());
    EXPECT_EQ(DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(),
                              static_cast<int64_t>(out.size())),
              static_cast<int64_t>(input.size()));
    EXPECT_EQ(out, input);
  }
}

// Stepping faster through an incompressible stretch must not carry over into
// the compressible data after it.
TEST(CodecFormat, CompressibleDataAfterIncompressibleDataStillCompresses) {
  const Bytes random = MakeData(DataKind::Random, 1u << 20, BaseSeed());
  for (DataKind kind : {DataKind::Text, DataKind::MachineCode, DataKind::Periodic}) {
    SCOPED_TRACE(DataKindName(kind));
    const Bytes compressible = MakeData(kind, 1u << 20, BaseSeed());
    Bytes both = random;
    both.insert(both.end(), compressible.begin(), compressible.end());
    const size_t alone = Compress(random).size() + Compress(compressible).size();
    EXPECT_LE(Compress(both).size(), alone + alone / 100);
  }
}

TEST(CodecFormat, SameInputGivesSameBlock) {
  for (DataKind kind : kAllDataKinds) {
    const Bytes input = MakeData(kind, 100000, BaseSeed());
    EXPECT_EQ(Compress(input), Compress(input)) << DataKindName(kind);
  }
}

}  // namespace
}  // namespace velkora::codec_test
