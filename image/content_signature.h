#pragma once
// Kinds of images recognised by their first bytes, whatever their names say:
// a download such as disk.img.xz must never be taken for the raw image it
// holds, nor a compressed image renamed .img for a raw one. Only a valid
// header counts: a raw image that merely begins with a container's magic
// bytes stays raw.
#include <cstdint>
#include <optional>
#include <span>

#include "common/endpoint_table.h"

namespace velkora {

// The first bytes every kind below is told by: a header is judged only when
// all of it is there (an xz stream header is the longest, 12 bytes; a
// compressed image's is its writer's name, 18), so callers pass at least
// these many, or the whole of a shorter file. More are welcome: they let the
// skippable frames before a zstd frame be stepped over.
inline constexpr int64_t kSignatureBytes = 32;

// The kind whose valid header the bytes begin with: a compressed image
// written by this program, or a gzip (deflate, no reserved flag), xz (stream
// flags matching their CRC-32), zstd (a frame header or skippable frames
// before one), bzip2 (a block or the end of an empty stream after "BZh1" to
// "BZh9") or zip container (a first entry of a known method, or the end
// record of an empty archive). Nothing for anything else (a raw image, an
// image of another program's, or a container whose header is damaged).
std::optional<ImageKind> KindByContent(std::span<const uint8_t> firstBytes);

}  // namespace velkora
