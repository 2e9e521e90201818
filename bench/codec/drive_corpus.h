#pragma once
// A deterministic stand-in for the contents of a used drive: extents of zero
// blocks, machine code, text and incompressible bytes, in the mix a system
// disk tends to have. The same size and seed always give the same bytes.
#include <array>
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

// Shares of the extent kinds in percent, in ExtentKind order.
using CorpusMix = std::array<uint32_t, kExtentKindCount>;
inline constexpr CorpusMix kUsedDriveMix = {40, 25, 25, 10};

// Builds `size` bytes of drive-like data from `seed`, in extents of 4 KiB
// multiples whose kinds follow `mix` (by default roughly 40% zeros, 25%
// machine code, 25% text and 10% random bytes). A kind whose share is 0 is
// left out.
DriveCorpus MakeDriveCorpus(size_t size, uint64_t seed, const CorpusMix& mix = kUsedDriveMix);

// The single generators, for tests and experiments.
void FillMachineCode(uint8_t* out, size_t size, uint64_t seed);
void FillText(uint8_t* out, size_t size, uint64_t seed);
void FillRandom(uint8_t* out, size_t size, uint64_t seed);

}  // namespace velkora::bench
