#include "image/zstd_frames.h"

#include <algorithm>
#include <array>
#include <vector>

#include "image/content_signature.h"

namespace velkora {
namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528;
constexpr int64_t kBlockHeaderBytes = 3;
constexpr int64_t kChecksumBytes = 4;
// No block, raw or compressed, holds more than 128 KiB.
constexpr int64_t kLargestBlockBytes = int64_t{128} << 10;
constexpr uint8_t kReservedBit = 0x08;

enum BlockType : uint8_t { kRawBlock = 0, kRunBlock = 1, kCompressedBlock = 2, kReservedBlock = 3 };

uint64_t LittleEndian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The window a frame's descriptor byte names: a power of two from 1 KiB,
// plus up to seven eighths of it.
uint64_t WindowOf(uint8_t descriptor) {
  const uint64_t base = uint64_t{1} << (10 + (descriptor >> 3));
  return base + base / 8 * (descriptor & 7);
}

// Reads a file at chosen offsets a page at a time, so that the walk reads
// about a page per block and not the blocks themselves.
class PageReader {
 public:
  explicit PageReader(platform::FileHandle& file) : file_(file) {}

  // Up to `count` bytes at `offset`; fewer only at the end of the file or on
  // a failed read.
  std::span<const uint8_t> At(int64_t offset, size_t count) {
    if (offset < start_ || offset + static_cast<int64_t>(count) > start_ + static_cast<int64_t>(held_.size())) {
      held_.resize(kPageBytes);
      const int64_t got = file_.SeekAbsolute(offset) == offset ? file_.Read(held_.data(), kPageBytes) : 0;
      held_.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
      start_ = offset;
    }
    const auto skip = static_cast<size_t>(offset - start_);
    return std::span<const uint8_t>(held_).subspan(skip, std::min(count, held_.size() - skip));
  }

 private:
  static constexpr int64_t kPageBytes = 4096;
  platform::FileHandle& file_;
  std::vector<uint8_t> held_;
  int64_t start_ = 0;
};

// Where the frame that starts at `start` ends, found from its blocks' heads;
// nothing when a head breaks the format's rules or the frame runs past the
// file's end.
std::optional<int64_t> EndOfFrame(PageReader& reader, int64_t start, const ZstdFrameHeader& header, int64_t length) {
  int64_t at = start + header.headerBytes;
  if (header.skippable) {
    at += header.skippableBytes;
    return at <= length ? std::optional(at) : std::nullopt;
  }
  for (bool last = false; !last;) {
    const std::span<const uint8_t> head = reader.At(at, kBlockHeaderBytes);
    if (head.size() < kBlockHeaderBytes) return std::nullopt;
    const uint64_t value = LittleEndian(head);
    last = (value & 1) != 0;
    const auto type = static_cast<BlockType>(value >> 1 & 3);
    const auto size = static_cast<int64_t>(value >> 3);
    if (type == kReservedBlock || size > kLargestBlockBytes) return std::nullopt;
    // A run block stores its one byte; its size is what it decodes to.
    at += kBlockHeaderBytes + (type == kRunBlock ? 1 : size);
    if (at > length) return std::nullopt;
  }
  at += header.checksum ? kChecksumBytes : 0;
  return at <= length ? std::optional(at) : std::nullopt;
}

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20, kGiB = uint64_t{1} << 30;
  if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

}  // namespace

std::optional<ZstdFrameHeader> ParseZstdFrameHeader(std::span<const uint8_t> bytes) {
  constexpr size_t kMagicBytes = 4;
  if (bytes.size() < kMagicBytes) return std::nullopt;
  const auto magic = static_cast<uint32_t>(LittleEndian(bytes.first(kMagicBytes)));
  ZstdFrameHeader header;
  if (IsSkippableFrameMagic(magic)) {
    if (bytes.size() < kSkippableHeaderBytes) return std::nullopt;
    header.skippable = true;
    header.headerBytes = static_cast<int64_t>(kSkippableHeaderBytes);
    header.skippableBytes = static_cast<int64_t>(LittleEndian(bytes.subspan(kMagicBytes, 4)));
    return header;
  }
  if (magic != kFrameMagic || bytes.size() <= kMagicBytes) return std::nullopt;
  const uint8_t descriptor = bytes[kMagicBytes];
  if ((descriptor & kReservedBit) != 0) return std::nullopt;
  const bool singleSegment = (descriptor & 0x20) != 0;
  header.checksum = (descriptor & 0x04) != 0;
  constexpr std::array<size_t, 4> kDictionaryIdBytes = {0, 1, 2, 4};
  const std::array<size_t, 4> contentSizeBytes = {singleSegment ? size_t{1} : 0, 2, 4, 8};
  const size_t sizeBytes = contentSizeBytes[descriptor >> 6];
  size_t at = kMagicBytes + 1;
  std::optional<uint64_t> window;
  if (!singleSegment) {
    if (bytes.size() <= at) return std::nullopt;
    window = WindowOf(bytes[at++]);
  }
  at += kDictionaryIdBytes[descriptor & 3];
  if (bytes.size() < at + sizeBytes) return std::nullopt;
  if (sizeBytes > 0) {
    // A two-byte size counts from 256: smaller ones take one byte.
    header.contentBytes = LittleEndian(bytes.subspan(at, sizeBytes)) + (sizeBytes == 2 ? 256 : 0);
  }
  header.headerBytes = static_cast<int64_t>(at + sizeBytes);
  // A frame of one segment is decoded whole: its window is its size.
  header.windowBytes = window.value_or(header.contentBytes.value_or(0));
  return header;
}

ZstdFileWalk WalkZstdFrames(platform::FileHandle& file) {
  ZstdFileWalk walk;
  const int64_t length = file.Size();
  if (length <= 0) return walk;
  PageReader reader(file);
  int64_t sum = 0;
  for (int64_t at = 0; at < length;) {
    const std::optional<ZstdFrameHeader> header = ParseZstdFrameHeader(reader.At(at, kZstdFrameHeaderMaxBytes));
    if (!header) return walk;
    if (!header->skippable) {
      walk.largestWindowBytes = std::max(walk.largestWindowBytes, header->windowBytes);
      // One frame without its size leaves the whole size to the end.
      const uint64_t frameBytes = header->contentBytes.value_or(UINT64_MAX);
      if (frameBytes > static_cast<uint64_t>(INT64_MAX - sum)) return walk;
      sum += static_cast<int64_t>(frameBytes);
    }
    const std::optional<int64_t> end = EndOfFrame(reader, at, *header, length);
    if (!end) return walk;
    at = *end;
  }
  walk.contentBytes = sum;
  return walk;
}

std::string ZstdWindowRefusal(uint64_t windowBytes) {
  return "The zstd stream needs a " + SizeText(windowBytes) + " window; at most " + SizeText(kZstdLargestWindowBytes) +
         " is accepted";
}

}  // namespace velkora
