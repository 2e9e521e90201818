#pragma once
// Raw images in lz4 frames (".img.lz4"), read and written as the lz4 command
// reads and writes them.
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

// Whether the bytes begin an lz4 stream: a frame, or the skippable frames
// that lz4 shares with zstd and then a frame (where they leave the frame
// after them unseen, the name tells lz4 from zstd). Needs no library, so
// that a build that cannot read lz4 still tells an lz4 file from a raw image.
inline bool StartsAsLz4(std::span<const uint8_t> firstBytes) {
  return StartsAsFramesOf(firstBytes, {kLz4FrameMagic, kLz4HeaderBytesJudged, IsLz4FrameHeader});
}

// The size is the sum of the content sizes the frames record, where every
// frame records one; unknown otherwise.
Result<TDeviceTable> DescribeLz4Image(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeLz4Source(const TDeviceTable& entry, platform::BlockIo& io);
// One frame as the lz4 command writes it (4 MiB blocks, the content's
// checksum), with the source's size recorded where it is known.
std::unique_ptr<BlockSink> MakeLz4Sink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
