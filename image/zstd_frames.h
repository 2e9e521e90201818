#pragma once
// The layout of a zstd file as the format defines it: frames one after the
// other, each a header, blocks and an optional checksum, and skippable frames
// that carry no image bytes. Enough to walk a file from frame to frame
// without decoding it, and to say what window a frame needs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_io.h"

namespace velkora {

// The largest window a zstd frame may ask for: 256 MiB, what `zstd --long`
// uses at most. A larger one is refused rather than taking the memory.
inline constexpr int kZstdLargestWindowLog = 28;
inline constexpr uint64_t kZstdLargestWindowBytes = uint64_t{1} << kZstdLargestWindowLog;

// Bytes enough to hold any frame header.
inline constexpr size_t kZstdFrameHeaderMaxBytes = 18;

struct ZstdFrameHeader {
  bool skippable = false;
  int64_t headerBytes = 0;               // before the first block; a skippable frame's 8 bytes
  int64_t skippableBytes = 0;            // what follows a skippable frame's header
  std::optional<uint64_t> contentBytes;  // the decoded size, where the frame records it
  uint64_t windowBytes = 0;              // what decoding the frame keeps in memory
  bool checksum = false;                 // 4 bytes follow the last block
};

// The header of the frame that `bytes` begin with; nothing when the bytes
// are too few or are no frame header.
std::optional<ZstdFrameHeader> ParseZstdFrameHeader(std::span<const uint8_t> bytes);

// What the frames of a zstd file say without being decoded.
struct ZstdFileWalk {
  // The sum of every frame's recorded size (skippable frames count zero):
  // nothing when one frame does not record its size, or the file is no
  // whole sequence of frames (damaged, cut short: the decoder will say so).
  std::optional<int64_t> contentBytes;
  uint64_t largestWindowBytes = 0;  // of the frames walked
};

// Walks the frames of the file from its start, reading only their headers
// and the three-byte heads of their blocks; every size read from the file
// is checked against the format's limits and the file's length.
ZstdFileWalk WalkZstdFrames(platform::FileHandle& file);

// The line that refuses a frame whose window is larger than this program
// takes ("The zstd stream needs a 1 GiB window; at most 256 MiB is accepted").
std::string ZstdWindowRefusal(uint64_t windowBytes);

}  // namespace velkora
