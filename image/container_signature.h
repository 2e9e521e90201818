#pragma once
// Compressed containers recognised by their first bytes: a download such as
// disk.img.xz must never be taken for the raw image it holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velkora {

// Bytes enough to tell every container below.
inline constexpr int64_t kContainerSignatureBytes = 6;

// "gzip", "xz", "zstd", "bzip2" or "zip" when the bytes begin like such a
// file; nothing otherwise.
std::optional<std::string> CompressedContainerName(std::span<const uint8_t> firstBytes);

}  // namespace velkora
