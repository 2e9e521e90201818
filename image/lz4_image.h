#pragma once
// Raw images in lz4 frames (".img.lz4"), read and written as the lz4 command
// reads and writes them: frames of the current format and legacy ones (lz4
// -l), one after the other, are read; frames of the current format are
// written.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "image/content_signature.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr ImageKind kLz4Kind = AddedImageKind(0);

// An lz4 frame's header as far as it is judged: its magic number, then a
// frame descriptor of version 1 with its reserved bits clear and a block
// size it knows.
inline constexpr std::array<uint8_t, 4> kLz4FrameMagic = {0x04, 0x22, 0x4d, 0x18};
inline constexpr size_t kLz4HeaderBytesJudged = 6;
inline bool IsLz4FrameHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kLz4HeaderBytesJudged || !std::equal(kLz4FrameMagic.begin(), kLz4FrameMagic.end(), bytes.begin()))
    return false;
  const uint8_t flags = bytes[4], blockSize = bytes[5];
  const bool version1 = (flags >> 6) == 1 && (flags & 0x02) == 0;
  const int blockSizeId = (blockSize >> 4) & 0x07;
  return version1 && (blockSize & 0x8f) == 0 && blockSizeId >= 4;
}

// A legacy frame, as lz4 -l writes it: its magic number, then the first
// block's compressed length, which is never 0 nor more than an 8 MiB block
// can take; or the magic number alone, the whole of an empty stream.
inline constexpr uint32_t kLz4LegacyMagicNumber = 0x184C2102u;
inline constexpr std::array<uint8_t, 4> kLz4LegacyMagic = {0x02, 0x21, 0x4c, 0x18};
inline constexpr uint32_t kLz4LegacyLargestBlock = (8u << 20) + (8u << 20) / 255 + 16;
inline bool IsLz4LegacyHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kLz4LegacyMagic.size() ||
      !std::equal(kLz4LegacyMagic.begin(), kLz4LegacyMagic.end(), bytes.begin()))
    return false;
  if (bytes.size() == kLz4LegacyMagic.size()) return true;
  if (bytes.size() < 8) return false;
  const uint32_t length =
      uint32_t{bytes[4]} | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24;
  return length > 0 && length <= kLz4LegacyLargestBlock;
}

inline bool IsLz4Header(std::span<const uint8_t> bytes) { return IsLz4FrameHeader(bytes) || IsLz4LegacyHeader(bytes); }

// Whether the bytes begin an lz4 stream: a frame of either format, or the
// skippable frames that lz4 shares with zstd and then a frame (where they
// leave the frame after them unseen, the name tells lz4 from zstd). Needs no
// library, so that a build that cannot read lz4 still tells an lz4 file from
// a raw image.
inline bool StartsAsLz4(std::span<const uint8_t> firstBytes) {
  return StartsAsFramesOf(firstBytes, {kLz4FrameMagic, kLz4HeaderBytesJudged, IsLz4Header});
}

// The size is the sum of the content sizes the frames record, where every
// frame records one; unknown otherwise.
Result<TDeviceTable> DescribeLz4Image(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeLz4Source(const TDeviceTable& entry, platform::BlockIo& io);
// One frame as the lz4 command writes it (4 MiB blocks, the content's
// checksum), with the source's size recorded where it is known.
std::unique_ptr<BlockSink> MakeLz4Sink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
