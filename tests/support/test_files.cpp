// The parts of the test support that are plain files and numbers, the same
// on Linux and under Windows.
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_support.h"

namespace velkora::testing {
namespace {

// Each step can be reversed, so different inputs give different words.
std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

// Eight neighbouring offsets share one 64-bit word, and the low three bits pick the byte. Offset
// 10 hashes 10 >> 3 = 1 and takes byte 10 & 7 = 2, that is word >> 16. A byte needs none before
// it, so a read at any position can be checked.
std::uint8_t PatternByte(std::uint64_t offset, std::uint32_t seed) {
  const std::uint64_t word = SplitMix((offset >> 3) ^ (static_cast<std::uint64_t>(seed) << 40));
  return static_cast<std::uint8_t>(word >> (8 * (offset & 7)));
}

std::vector<std::uint8_t> PatternBytes(std::uint64_t offset, std::size_t length, std::uint32_t seed) {
  std::vector<std::uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = PatternByte(offset + i, seed);
  return out;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file.good()) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace velkora::testing
