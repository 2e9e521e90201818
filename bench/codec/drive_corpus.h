#pragma once
// A deterministic stand-in for the contents of a used drive: extents of zero
// blocks, machine code, text and incompressible bytes, in the mix a system
// disk tends to have. The same size and seed always give the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkora::bench {

enum class ExtentKind { Zeros, MachineCode, Text, Random };
inline constexpr int kExtentKindCount = 4;

const char* ExtentKindName(ExtentKind kind);

struct DriveCorpus {
  std::vector<uint8_t> bytes;
  size_t bytesOfKind[kExtentKindCount] = {};
};

// Builds `size` bytes of drive-like data from `seed`. Roughly 40% zeros,
// 25% machine code, 25% text and 10% random bytes, in extents of 4 KiB
// multiples.
DriveCorpus MakeDriveCorpus(size_t size, uint64_t seed);

// The single generators, for tests and experiments.
void FillMachineCode(uint8_t* out, size_t size, uint64_t seed);
void FillText(uint8_t* out, size_t size, uint64_t seed);
void FillRandom(uint8_t* out, size_t size, uint64_t seed);

}  // namespace velkora::bench
