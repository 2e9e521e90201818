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

// Pins down what the encoder writes at three levels: exact bytes where a block is fully
// determined, the sequence of instructions for inputs built to force a particular match, and
// limits on size and instruction choice for generated data. The instruction tests compress an
// input, let WalkBlock split the block into instructions, and require the walk to yield the full
// input length before they judge those instructions. Several tests also run DecompressBlock on the
// same block, so encoder, decoder and walker have to agree. Inputs whose expected bytes are
// spelled out do not depend on BaseSeed().
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

struct ExactCase {
  std::string name;
  Bytes input;
  Bytes block;
};

// GoogleTest picks this up when it prints a parameter, so a failure shows the case name instead of
// a dump of both byte vectors.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactBlocks : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactBlocks, EncodeExactlyAndDecodeBack) {
  const ExactCase& c = GetParam();
  EXPECT_EQ(Compress(c.input), c.block);
  // The additional byte gives the empty case a real output pointer; the capacity passed below is
  // still the exact input size. For that case the expected answer is 0, which is also what the
  // decoder answers for a damaged block.
  Bytes out(c.input.size() + 1, 0xA5);
  EXPECT_EQ(DecompressBlock(c.block.data(), static_cast<int64_t>(c.block.size()), out.data(),
                            static_cast<int64_t>(c.input.size())),
            static_cast<int64_t>(c.input.size()));
  EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), out.begin()));
}

// The seed is fixed because the expected block below holds only for data in which no four bytes
// repeat. The case uses this one vector both as input and as the literals of its block.
const Bytes kRandom1000 = MakeData(DataKind::Random, 1000, 7);

// An initial literal run is coded as 17 plus its length: three bytes give 20 = 0x14, thirteen give
// 30 = 0x1E. GoogleTest builds test names from the case names, so these must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Codec, ExactBlocks,
                         ::testing::Values(ExactCase{"Empty", {}, {0x00, 0x00}},
                                           ExactCase{"Abc", {0x61, 0x62, 0x63}, {0x03, 0x00, 0x14, 0x61, 0x62, 0x63}},
                                           ExactCase{"ThirteenBytes", Repeat(0x41, 13),
                                                     Concat({{0x0D, 0x00, 0x1E}, Repeat(0x41, 13)})},
                                           // No four bytes repeat, so no match: one literal run of
                                           // 1000 = 18 + 3 * 255 + 217.
                                           ExactCase{"IncompressibleThousand", kRandom1000,
                                                     Concat({{0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 217}, kRandom1000})}),
                         [](const auto& info) { return info.param.name; });

struct PrefixCase {
  uint32_t n;
  Bytes prefix;
};

// Lengths below 32768 are two little-endian bytes. Longer ones put the low 15 bits in the first
// two bytes with the top bit set, and the length shifted right by 15 in the next two. For 70000 =
// 0x11170 the low bits are 0x1170, stored as 0x9170 (70 91), and 70000 >> 15 = 2 gives 02 00.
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
    // Has to stop the test on failure, since std::equal below reads prefix.size() bytes from the
    // block without checking its end.
    ASSERT_GE(block.size(), c.prefix.size());
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), block.begin()));
    Bytes out(c.n);
    EXPECT_EQ(DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), c.n), c.n);
    EXPECT_EQ(out, input);
  }
}

// The values fit n + 3 up to 13 bytes and n + n / 16 + 16 from 14 on: 1600 + 100 + 16 = 1716.
// Callers size their output area by this bound, so a change to it affects them too.
TEST(CodecFormat, CompressBoundCoversTheWorstCase) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 3}, {1, 4}, {13, 16}, {14, 30}, {1600, 1716}, {33554432, 35651600},
  };
  for (const auto& [n, bound] : cases) EXPECT_EQ(CompressBound(n), bound) << "n = " << n;
}

// An answer of 0 cannot be mistaken for a block, because even empty input yields a two-byte
// prefix. The input array holds a single byte, so the length must be rejected before any input is
// read.
TEST(CodecFormat, OutOfRangeLengthsWriteNothing) {
  uint8_t out[8] = {};
  const uint8_t in[1] = {};
  EXPECT_EQ(CompressBlock(in, -1, out), 0);
  EXPECT_EQ(CompressBlock(in, kMaxBlockInput + 1, out), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(CodecFormat, InputsUpToThirteenBytesAreOneInitialLiteralRun) {
  // The loop goes one past the limit on purpose: at n = 14 the block must open with an ordinary
  // literal run instead.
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
      ASSERT_EQ(EncoderRuleBroken(walk, n, kChunkBytes), "");
    }
  }
}

// The instructions a block consists of, in order, with the state bits of the
// matches: enough to tell how literals before and after a match are written.
std::string Shape(const Walk& walk) {
  // Literal runs show their length, while matches show only their kind and a non-zero state, so a
  // match followed by three literals in its state bits reads "M3+3" and one followed by a separate
  // run of four reads "M3 L4". Match lengths and distances are left out.
  std::string shape;
  for (const Instruction& ins : walk.instructions) {
    if (!shape.empty()) shape += ' ';
    switch (ins.op) {
      case Op::InitialLiterals: shape += "I" + std::to_string(ins.length); break;
      case Op::Literals: shape += "L" + std::to_string(ins.length); break;
      case Op::M2: shape += "M2"; break;
      case Op::M3: shape += "M3"; break;
      case Op::M4: shape += "M4"; break;
    }
    if (ins.op != Op::InitialLiterals && ins.op != Op::Literals && ins.state != 0) {
      shape += "+" + std::to_string(ins.state);
    }
  }
  return shape;
}

struct ShapeCase {
  std::string name;
  Bytes input;
  std::string shape;
  bool fromFirstMatch = false;  // the opening literal run is not the point
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class BlockShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(BlockShapes, DecodeBackFromTheseInstructions) {
  const ShapeCase& c = GetParam();
  const Bytes block = Compress(c.input);
  const Walk walk = WalkBlock(block, static_cast<int64_t>(c.input.size()));
  ASSERT_EQ(walk.result, static_cast<int64_t>(c.input.size()));
  EXPECT_EQ(walk.output, c.input);
  const std::string shape = Shape(walk);
  // For a shape such as "L17 M3+1" the search finds the space at index 3, and taking the text from
  // index 4 leaves "M3+1".
  EXPECT_EQ(c.fromFirstMatch ? shape.substr(std::min(shape.find(" M"), shape.size()) + 1) : shape, c.shape);
  Bytes out(c.input.size());
  EXPECT_EQ(
      DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), static_cast<int64_t>(out.size())),
      static_cast<int64_t>(c.input.size()));
  EXPECT_EQ(out, c.input);
}

// Sixteen distinct bytes, a run of zeros that one match covers, then `tail`.
Bytes ZeroRunThen(const Bytes& tail) {
  // The head bytes run from 0x31 to 0x9A in steps of 7, so they are distinct and never zero. They
  // offer no match themselves, and the zero run cannot extend backwards into them.
  Bytes head(16);
  for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<uint8_t>(0x31 + 7 * i);
  return Concat({head, Repeat(0, 40), tail});
}

Bytes Distinct(size_t count) {
  Bytes out(count);
  // Starting at 0x80 keeps the tail free of zeros, so the match over the zero run ends exactly
  // where the tail begins. This holds for up to 128 bytes.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(0x80 + i);
  return out;
}

// In the zero cases the match is far longer than the four bytes already written (36 bytes for
// forty zeros), so it overlaps its own output. The cases of 18 and 19 trailing literals straddle
// the limit of the one-byte run code: 18 is the longest run it can hold, and 19 needs an extension
// byte.
INSTANTIATE_TEST_SUITE_P(Codec, BlockShapes,
                         ::testing::Values(
                             // Too short for any match to be looked for.
                             ShapeCase{"FourteenEqualBytes", Repeat(0x07, 14), "L14"},
                             // The stream must open with four literals; the rest is one match
                             // running to the very end, with no literals after it.
                             ShapeCase{"FortyZeros", Repeat(0, 40), "L4 M3"},
                             ShapeCase{"SeventyThousandZeros", Repeat(0, 70000), "L4 M3"},
                             // Literals after the last match: 1 to 3 ride on its state bits,
                             // 4 to 18 take a short run, more a long one.
                             ShapeCase{"NoTrailingLiterals", ZeroRunThen({}), "M3", true},
                             ShapeCase{"OneTrailingLiteral", ZeroRunThen(Distinct(1)), "M3+1", true},
                             ShapeCase{"ThreeTrailingLiterals", ZeroRunThen(Distinct(3)), "M3+3", true},
                             ShapeCase{"FourTrailingLiterals", ZeroRunThen(Distinct(4)), "M3 L4", true},
                             ShapeCase{"EighteenTrailingLiterals", ZeroRunThen(Distinct(18)), "M3 L18", true},
                             ShapeCase{"NineteenTrailingLiterals", ZeroRunThen(Distinct(19)), "M3 L19", true},
                             ShapeCase{"IncompressibleThousand", MakeData(DataKind::Random, 1000, 7), "L1000"}),
                         [](const auto& info) { return info.param.name; });

// A run of `length` bytes repeated `distance` bytes later, with zeros between
// (which the encoder covers by one long match) and
// different bytes after each copy, so the second copy is one match of
// exactly that length and distance, if the format can reach it.
Bytes RepeatAtDistance(size_t distance, size_t length) {
  Rng rng(BaseSeed() + distance * 131 + length);
  Bytes run(length);
  // Zero is excluded so that the match covering the zeros in between cannot run on into the second
  // copy.
  for (auto& b : run) b = static_cast<uint8_t>(1 + rng.Below(255));
  Bytes input = {0x11, 0x22, 0x33, 0x44};
  input.insert(input.end(), run.begin(), run.end());
  input.push_back(0xF0);
  // Pads with zeros until the second copy starts exactly `distance` after the first, which begins
  // at offset 4. The distance must be at least length + 1, or this would cut off the first copy or
  // its 0xF0. For distance 100 and length 8, the copies occupy offsets 4 to 11 and 104 to 111.
  input.resize(4 + distance, 0);
  input.insert(input.end(), run.begin(), run.end());
  // Differs from the 0xF0 after the first copy, so the match cannot grow forwards. It cannot grow
  // backwards either, as the byte before the first copy is 0x44.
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
  // The cases sit on both sides of each limit: M2 reaches length 8 and distance 2048, M3 distance
  // 16384, M4 distance 49151. Lengths 33 and 34 for M3, and 9 and 10 for M4, are the last that
  // fits the instruction byte and the first that needs an extension. At 49152 no match is
  // possible, so that row's op is not compared.
  const DistanceCase cases[] = {
      {100, 8, true, Op::M2},   {100, 9, true, Op::M3},     {100, 33, true, Op::M3},   {100, 34, true, Op::M3},
      {2048, 6, true, Op::M2},  {2049, 6, true, Op::M3},    {16384, 6, true, Op::M3},  {16384, 40, true, Op::M3},
      {16385, 6, true, Op::M4}, {16385, 9, true, Op::M4},   {16385, 10, true, Op::M4}, {32769, 6, true, Op::M4},
      {49151, 6, true, Op::M4}, {49151, 300, true, Op::M4}, {49152, 6, false, Op::M4},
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
      // The distance alone identifies the wanted match, since the zeros are matched at a much
      // shorter one. The last hit is kept, so a copy split into two matches would fail the length
      // check below.
      if (ins.op != Op::InitialLiterals && ins.op != Op::Literals && ins.distance == c.distance) found = &ins;
    }
    ASSERT_EQ(found != nullptr, c.matched);
    if (found != nullptr) {
      EXPECT_EQ(found->op, c.op);
      EXPECT_EQ(found->length, c.length);
    }
    Bytes out(input.size());
    EXPECT_EQ(
        DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), static_cast<int64_t>(out.size())),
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
    // Compressing the halves separately shows what the second half costs with nothing before it.
    // The joined block may exceed that sum by one percent: if the halves take 1,000,000 bytes
    // together, up to 1,010,000 pass.
    const size_t alone = Compress(random).size() + Compress(compressible).size();
    EXPECT_LE(Compress(both).size(), alone + alone / 100);
  }
}

// The two calls run one after the other in the same process, so anything the first left behind
// that changed the second's choices would show up as a difference.
TEST(CodecFormat, SameInputGivesSameBlock) {
  for (DataKind kind : kAllDataKinds) {
    const Bytes input = MakeData(kind, 100000, BaseSeed());
    EXPECT_EQ(Compress(input), Compress(input)) << DataKindName(kind);
  }
}

}  // namespace
}  // namespace velkora::codec_test
