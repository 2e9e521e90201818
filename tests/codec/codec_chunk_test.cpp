// Large blocks are compressed in chunks on several threads and joined into
// one stream: the joins at chunk boundaries, round trips around the chunk
// sizes, and blocks that do not depend on the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "codec_test_support.h"
#include "image/lzo1x_codec.h"

namespace velkora::codec_test {
namespace {

constexpr size_t kSmallChunk = static_cast<size_t>(kMinChunkBytes);

Bytes CompressInChunks(const Bytes& input, size_t chunkBytes, int threads) {
  Bytes out(static_cast<size_t>(CompressBound(static_cast<int64_t>(input.size()))));
  out.resize(static_cast<size_t>(CompressBlockInChunks(input.data(), static_cast<int64_t>(input.size()), out.data(),
                                                       static_cast<int64_t>(chunkBytes), threads)));
  return out;
}

// Decodes with both decoders and checks the encoder's rules.
void ExpectValidBlock(const Bytes& block, const Bytes& input, size_t chunkBytes, Walk* walkOut = nullptr) {
  const auto n = static_cast<int64_t>(input.size());
  ASSERT_LE(block.size(), static_cast<size_t>(CompressBound(n)));
  Bytes out(input.size());
  ASSERT_EQ(DecompressBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), n), n);
  ASSERT_EQ(out, input);
  Walk walk = WalkBlock(block, n);
  ASSERT_EQ(walk.result, n);
  ASSERT_EQ(EncoderRuleBroken(walk, input.size(), chunkBytes), "");
  if (walkOut != nullptr) *walkOut = std::move(walk);
}

// Bytes in which no four bytes repeat anywhere nearby: never a match.
Bytes Unmatchable(size_t count, uint64_t seed) { return MakeData(DataKind::Random, count, seed); }

Bytes NonZero(size_t count, uint64_t seed) {
  Bytes out = Unmatchable(count, seed);
  for (auto& b : out) b |= 1;
  return out;
}

// A chunk whose matches end exactly `tail` bytes before its end: distinct
// bytes, a run of zeros (one match), and `tail` distinct non-zero bytes.
Bytes ChunkWithTail(size_t tail, uint64_t seed) {
  return Concat({NonZero(64, seed), Bytes(kSmallChunk - 64 - tail, 0), NonZero(tail, seed + 1)});
}

// A chunk that opens with `lead` distinct non-zero bytes and then zeros,
// which its first match covers. That match starts a byte or two into the
// zeros, depending on which positions the encoder probes.
Bytes ChunkWithLead(size_t lead, uint64_t seed) { return Concat({NonZero(lead, seed), Bytes(kSmallChunk - lead, 0)}); }

// The literals around output position `at`: the maximal stretch of bytes
// that no match produced, and whether it came in one instruction.
struct LiteralStretch {
  size_t length = 0;
  int instructions = 0;
  bool ridesOnMatch = false;  // written as the state bits of a match
};

LiteralStretch StretchAround(const Walk& walk, size_t at) {
  LiteralStretch stretch;
  for (const Instruction& ins : walk.instructions) {
    const bool literals = ins.op == Op::InitialLiterals || ins.op == Op::Literals;
    const size_t start = literals ? ins.at : ins.at + ins.length;
    const size_t count = literals ? ins.length : static_cast<size_t>(ins.state);
    if (count == 0 || start + count < at || start > at) continue;
    stretch.length += count;
    stretch.instructions += 1;
    stretch.ridesOnMatch = !literals;
  }
  return stretch;
}

// Where the first match at or after output position `at` starts.
size_t FirstMatchFrom(const Walk& walk, size_t at) {
  for (const Instruction& ins : walk.instructions) {
    if (ins.op != Op::InitialLiterals && ins.op != Op::Literals && ins.at >= at) return ins.at;
  }
  return walk.output.size();
}

// How the literals across a boundary are written.
enum class JoinedRun { OnMatch, Short, Long };

struct JoinCase {
  std::string name;
  Bytes input;
  size_t boundary;      // a chunk boundary
  size_t tailLiterals;  // after the last match before it
  JoinedRun run;        // the form the joined run must take
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class ChunkJoins : public ::testing::TestWithParam<JoinCase> {};

// Literals on both sides of a boundary become one run, or the state bits of
// the match before it when there are one to three.
TEST_P(ChunkJoins, LiteralsAcrossABoundaryAreOneRun) {
  const JoinCase& c = GetParam();
  Walk walk;
  ASSERT_NO_FATAL_FAILURE(ExpectValidBlock(CompressInChunks(c.input, kSmallChunk, 0), c.input, kSmallChunk, &walk));
  const size_t joined = c.tailLiterals + FirstMatchFrom(walk, c.boundary) - c.boundary;
  const LiteralStretch stretch = StretchAround(walk, c.boundary);
  EXPECT_EQ(stretch.length, joined);
  EXPECT_EQ(stretch.instructions, 1);
  EXPECT_EQ(stretch.ridesOnMatch, joined <= 3);
  const JoinedRun run = joined <= 3 ? JoinedRun::OnMatch : joined <= 18 ? JoinedRun::Short : JoinedRun::Long;
  EXPECT_EQ(run, c.run) << joined << " literals";
}

// Chunk 0 with `tail` literals after its last match, chunk 1 with `lead`
// bytes before its zeros.
JoinCase Join(std::string name, size_t tail, size_t lead, JoinedRun run) {
  const Bytes input = Concat({ChunkWithTail(tail, tail), ChunkWithLead(lead, lead + 100)});
  return {std::move(name), input, kSmallChunk, tail, run};
}

INSTANTIATE_TEST_SUITE_P(
    Codec, ChunkJoins,
    ::testing::Values(
        // A match running to the chunk's end, and the next chunk's first
        // match a byte after its start: that byte rides on the match.
        Join("MatchToTheEnd", 0, 0, JoinedRun::OnMatch), Join("TwoThenOne", 2, 0, JoinedRun::OnMatch),
        Join("NoneThenFew", 0, 2, JoinedRun::Short), Join("ThreeThenOne", 3, 0, JoinedRun::Short),
        Join("ShortOnBothSides", 8, 5, JoinedRun::Short), Join("SeventeenThenOne", 17, 0, JoinedRun::Short),
        Join("EighteenThenOne", 18, 0, JoinedRun::Long), Join("LongTail", 40, 0, JoinedRun::Long),
        Join("LongLead", 0, 25, JoinedRun::Long), Join("LongBoth", 200, 20, JoinedRun::Long),
        // A chunk without any match: its literals join those around it.
        JoinCase{"ChunkWithoutMatch", Concat({ChunkWithTail(5, 1), Unmatchable(kSmallChunk, 2), ChunkWithLead(6, 3)}),
                 kSmallChunk, 5, JoinedRun::Long},
        // Nothing matches before chunk 1: the stream opens with one run.
        JoinCase{"FirstChunkWithoutMatch", Concat({Unmatchable(kSmallChunk, 4), ChunkWithLead(0, 5)}), kSmallChunk,
                 kSmallChunk, JoinedRun::Long}),
    [](const auto& info) { return info.param.name; });

TEST(CodecChunks, RoundTripsAroundTheChunkSizes) {
  const size_t chunks[] = {kSmallChunk, static_cast<size_t>(kChunkBytes)};
  for (size_t chunk : chunks) {
    for (size_t count : {size_t{1}, size_t{2}, size_t{3}}) {
      for (size_t n : {count * chunk - 1, count * chunk, count * chunk + 1}) {
        for (DataKind kind : {DataKind::Mixed, DataKind::Zeros, DataKind::Random, DataKind::Text}) {
          const uint64_t seed = BaseSeed() + n;
          SCOPED_TRACE(DataKindName(kind) + ", chunk " + std::to_string(chunk) + ", n = " + std::to_string(n));
          const Bytes input = MakeData(kind, n, seed);
          ASSERT_NO_FATAL_FAILURE(ExpectValidBlock(CompressInChunks(input, chunk, 0), input, chunk));
        }
      }
    }
  }
}

// The chunks are the same whichever thread takes which, so the block is too.
TEST(CodecChunks, BlockDoesNotDependOnTheThreads) {
  for (DataKind kind : {DataKind::Mixed, DataKind::Text}) {
    SCOPED_TRACE(DataKindName(kind));
    const Bytes input = MakeData(kind, 70 * kSmallChunk + 123, BaseSeed());
    const Bytes alone = CompressInChunks(input, kSmallChunk, 1);
    for (int threads : {0, 2, 3, 64}) EXPECT_EQ(CompressInChunks(input, kSmallChunk, threads), alone);
  }
}

// Several callers share the pool at once, each with its own blocks.
TEST(CodecChunks, CallersOnSeveralThreadsGetTheirOwnBlocks) {
  constexpr int kCallers = 4;
  std::vector<Bytes> inputs;
  std::vector<Bytes> expected;
  for (int i = 0; i < kCallers; ++i) {
    inputs.push_back(MakeData(DataKind::Mixed, 3 * static_cast<size_t>(kChunkBytes) + 17 * i, BaseSeed() + i));
    expected.push_back(CompressInChunks(inputs.back(), static_cast<size_t>(kChunkBytes), 1));
  }
  std::vector<Bytes> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) results[i] = Compress(inputs[i]);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(results[i], expected[i]) << "caller " << i;
}

TEST(CodecChunks, ChunksBelowTheSmallestAreRaisedToIt) {
  const Bytes input = MakeData(DataKind::Mixed, 5 * kSmallChunk, BaseSeed());
  EXPECT_EQ(CompressInChunks(input, 1, 0), CompressInChunks(input, kSmallChunk, 0));
}

}  // namespace
}  // namespace velkora::codec_test
