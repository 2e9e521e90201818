#pragma once
// Kinds of images recognised by their first bytes, whatever their names say:
// a download such as disk.img.xz must never be taken for the raw image it
// holds, nor a compressed image renamed .img for a raw one.
#include <cstdint>
#include <optional>
#include <span>

#include "common/endpoint_table.h"

namespace velkora {

// Bytes enough to tell every kind below.
inline constexpr int64_t kSignatureBytes = 32;

// The kind whose signature the bytes begin with: a compressed image written
// by this program, or a gzip, xz, zstd, bzip2 or zip container. Nothing for
// anything else (a raw image, or an image of another program's).
std::optional<ImageKind> KindByContent(std::span<const uint8_t> firstBytes);

}  // namespace velkora
