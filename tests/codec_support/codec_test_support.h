#pragma once
// Shared by the codec tests: sample data, a plain reference decoder that also
// lists the instructions of a block, and a buffer fenced by inaccessible pages.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace velkora::codec_test {

using Bytes = std::vector<uint8_t>;

// The parts one after the other.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// ---------------------------------------------------------------------------
// Sample data

enum class DataKind { Text, MachineCode, Zeros, Random, Periodic, Mixed };

inline constexpr DataKind kAllDataKinds[] = {DataKind::Text,   DataKind::MachineCode, DataKind::Zeros,
                                             DataKind::Random, DataKind::Periodic,    DataKind::Mixed};

std::string DataKindName(DataKind kind);

// `length` bytes of the given kind; the same arguments give the same bytes.
std::vector<uint8_t> MakeData(DataKind kind, size_t length, uint64_t seed);

// The seed tests start from: VELKORA_CODEC_SEED when set, else a fixed value.
uint64_t BaseSeed();

// splitmix64, for tests that build their own inputs.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// Codec helpers

// Compresses into an area of exactly CompressBound(n) bytes.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& input);
std::vector<uint8_t> Compress(const uint8_t* input, size_t n);

// The length prefix for n, as bytes.
std::vector<uint8_t> Prefix(uint32_t n);

// ---------------------------------------------------------------------------
// Reference decoder: the decoding steps written out plainly, byte by byte,
// with every instruction recorded. It answers like DecompressBlock: the
// declared length, or 0 for an empty or damaged block.

enum class Op { InitialLiterals, Literals, M2, M3, M4 };

struct Instruction {
  Op op;
  size_t length = 0;    // literal count or match length as coded (before any cut)
  size_t distance = 0;  // matches only
  int state = 0;        // trailing literals after a match
  size_t offset = 0;    // of the code byte in the block
  size_t at = 0;        // output position of its first byte
};

struct Walk {
  int64_t result = 0;
  std::vector<uint8_t> output;  // what was produced, up to the failure if any
  std::vector<Instruction> instructions;
};

Walk WalkBlock(const uint8_t* block, size_t blockLength, int64_t capacity);
inline Walk WalkBlock(const std::vector<uint8_t>& block, int64_t capacity) {
  return WalkBlock(block.data(), block.size(), capacity);
}

// ---------------------------------------------------------------------------
// What the encoder may write

// The first way in which a walked block of n bytes breaks the encoder's
// rules, or "" when it keeps them all: only the initial literal run of
// inputs of 13 bytes or less, literal runs of 4 or more, each match in the
// shortest form its distance and length allow, matches of four bytes or
// more, and no match reaching across a boundary of the chunks of chunkBytes
// that CompressBlockInChunks splits n into (0: the block is one chunk).
std::string EncoderRuleBroken(const Walk& walk, size_t n, size_t chunkBytes);

// The chunk size CompressBlockInChunks uses for n bytes asked to be cut in
// chunks of chunkBytes: 0 when the block stays whole.
size_t EffectiveChunkBytes(size_t n, size_t chunkBytes);

// ---------------------------------------------------------------------------
// Memory fenced by inaccessible pages on both sides. The usable bytes touch
// one fence exactly (by default the one after them), so any access past that
// side faults at once.

enum class FenceSide { After, Before };

class FencedBuffer {
 public:
  explicit FencedBuffer(size_t size, FenceSide tight = FenceSide::After);
  explicit FencedBuffer(const std::vector<uint8_t>& contents, FenceSide tight = FenceSide::After);
  ~FencedBuffer();
  FencedBuffer(const FencedBuffer&) = delete;
  FencedBuffer& operator=(const FencedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace velkora::codec_test
