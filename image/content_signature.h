#pragma once
// Kinds of images recognised by their first bytes, whatever their names say:
// a download such as disk.img.xz must never be taken for the raw image it
// holds, nor a compressed image renamed .img for a raw one. Only a valid
// header counts: a raw image that merely begins with a container's magic
// bytes stays raw. Which check belongs to which kind is said by the kind
// table (image/image_kinds.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velkora {

// The first bytes every kind below is told by: a header is judged only when
// all of it is there (an xz stream header is the longest, 12 bytes; a
// compressed image's is its writer's name, 18), so callers pass at least
// these many, or the whole of a shorter file. More are welcome: they let the
// skippable frames before a zstd or lz4 frame be stepped over.
inline constexpr int64_t kSignatureBytes = 32;

// Whether the bytes begin with a valid header of that kind: a compressed
// image written by this program, or a gzip (deflate, no reserved flag), xz
// (stream flags matching their CRC-32), zstd (a frame header or skippable
// frames before one), bzip2 (a block or the end of an empty stream after
// "BZh1" to "BZh9") or zip container (a first entry of a known method, or
// the end record of an empty archive). A raw image, an image of another
// program's, or a container whose header is damaged begins as none of them.
bool StartsAsCompressedImage(std::span<const uint8_t> firstBytes);
bool StartsAsGzip(std::span<const uint8_t> firstBytes);
bool StartsAsXz(std::span<const uint8_t> firstBytes);
bool StartsAsZstd(std::span<const uint8_t> firstBytes);
bool StartsAsBzip2(std::span<const uint8_t> firstBytes);
bool StartsAsZip(std::span<const uint8_t> firstBytes);

// A skippable frame, which zstd and lz4 share: a magic number from
// 0x184D2A50 to 0x184D2A5F (the low four bits are the writer's), then the
// length of what follows, both little-endian words.
inline constexpr size_t kSkippableHeaderBytes = 8;
constexpr bool IsSkippableFrameMagic(uint32_t magic) { return (magic & 0xFFFFFFF0u) == 0x184D2A50u; }

// The first frame of a format whose streams may begin with skippable frames
// (zstd, lz4): its magic number as the file's bytes hold it, and the check
// of its header, which judges the first `headerBytes` bytes.
struct FramedFormat {
  std::array<uint8_t, 4> magic;
  size_t headerBytes;
  bool (*isHeader)(std::span<const uint8_t> bytes);
};

// Whether the bytes begin as a stream of that format. Skippable frames
// (magic numbers 0x184D2A50 to 0x184D2A5F, which zstd and lz4 share;
// parallel writers keep their index in one) may stand before the first
// frame, any number of them, or be all there is (a stream that decodes to
// nothing). Those within the bytes are stepped over and the frame after them
// is judged. One that runs past the bytes, or skippable frames alone, begins
// a stream of either format: the name then decides between them (see
// KindByContent). A header after them that the bytes cut is judged by what
// the bytes show of its magic.
bool StartsAsFramesOf(std::span<const uint8_t> firstBytes, const FramedFormat& format);

}  // namespace velkora
