#pragma once
// Kinds of images recognised by their first bytes, whatever their names say:
// a download such as disk.img.xz must never be taken for the raw image it
// holds, nor a compressed image renamed .img for a raw one. Which check
// belongs to which kind is said by the kind table (image/image_kinds.cpp).
#include <cstdint>
#include <span>

namespace velkora {

// Bytes enough to tell every kind below.
inline constexpr int64_t kSignatureBytes = 32;

// Whether the bytes begin as that kind does: a compressed image written by
// this program, or a gzip, xz, zstd, bzip2 or zip container. A raw image,
// or an image of another program's, begins as none of them.
bool StartsAsCompressedImage(std::span<const uint8_t> firstBytes);
bool StartsAsGzip(std::span<const uint8_t> firstBytes);
bool StartsAsXz(std::span<const uint8_t> firstBytes);
bool StartsAsZstd(std::span<const uint8_t> firstBytes);
bool StartsAsBzip2(std::span<const uint8_t> firstBytes);
bool StartsAsZip(std::span<const uint8_t> firstBytes);

}  // namespace velkora
