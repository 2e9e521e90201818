#include "image/content_signature.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "common/product.h"

namespace velkora {
namespace {

using Bytes = std::span<const uint8_t>;

bool StartsWith(Bytes bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

uint32_t LittleEndian32(Bytes bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The CRC-32 that xz and zip use (reflected, polynomial 0x04C11DB7), bit by
// bit: it only ever checks a header's few bytes.
uint32_t Crc32(Bytes bytes) {
  uint32_t crc = 0xffffffff;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
  }
  return ~crc;
}

// A compressed image begins with its writer's name, as a length and the text.
bool IsCompressedImageHeader(Bytes bytes) {
  const std::string name = kProductName;
  return !bytes.empty() && bytes[0] == name.size() && bytes.size() > name.size() &&
         std::equal(name.begin(), name.end(), bytes.begin() + 1);
}

// The magic, deflate (the only method gzip defines) and no reserved flag.
bool IsGzipHeader(Bytes bytes) {
  constexpr uint8_t kDeflate = 8, kReservedFlags = 0xe0;
  return StartsWith(bytes, {0x1f, 0x8b, kDeflate}) && bytes.size() >= 4 && (bytes[3] & kReservedFlags) == 0;
}

// The magic, then stream flags (a zero byte, and a check type whose four
// reserved bits are clear) and their CRC-32.
bool IsXzHeader(Bytes bytes) {
  constexpr size_t kHeaderBytes = 12;
  if (bytes.size() < kHeaderBytes || !StartsWith(bytes, {0xfd, '7', 'z', 'X', 'Z', 0x00})) return false;
  const Bytes flags = bytes.subspan(6, 2);
  return flags[0] == 0 && (flags[1] & 0xf0) == 0 && Crc32(flags) == LittleEndian32(bytes.subspan(8, 4));
}

// "BZh", the block size ('1' to '9' hundred kilobytes), then the magic of
// the first block, or of the stream's end where it holds no block.
bool IsBzip2Header(Bytes bytes) {
  if (bytes.size() < 10 || !StartsWith(bytes, {'B', 'Z', 'h'}) || bytes[3] < '1' || bytes[3] > '9') return false;
  const Bytes magic = bytes.subspan(4, 6);
  return StartsWith(magic, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
         StartsWith(magic, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90});
}

// The methods a first entry may be stored with: stored, deflate, bzip2, lzma,
// zstd, xz and PPMd, which the zip reader decodes, and AES encryption, so
// that an encrypted image is refused as such rather than copied as raw.
constexpr std::array<uint16_t, 8> kZipMethods = {0, 8, 12, 14, 93, 95, 98, 99};

// A first entry's local header with a known method, or the end record that
// an archive without entries is made of.
bool IsZipHeader(Bytes bytes) {
  if (StartsWith(bytes, {'P', 'K', 0x05, 0x06})) return true;
  if (bytes.size() < 10 || !StartsWith(bytes, {'P', 'K', 0x03, 0x04})) return false;
  const auto method = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
  return std::find(kZipMethods.begin(), kZipMethods.end(), method) != kZipMethods.end();
}

// zstd's own decoder takes window exponents up to 31 (2 GiB and its
// eighths); a larger one is no frame anything could decode.
constexpr int kLargestZstdWindowLog = 31;
constexpr size_t kZstdHeaderBytes = 6;  // the longest part of a frame header judged

using Magic = std::array<uint8_t, 4>;
constexpr Magic kZstdFrame = {0x28, 0xb5, 0x2f, 0xfd}, kAnyByte = {0xff, 0xff, 0xff, 0xff};
// A skippable frame's magic as far as the bytes go, its low four bits aside.
constexpr Magic kSkippableFrame = {0x50, 0x2a, 0x4d, 0x18}, kSkippableBits = {0xf0, 0xff, 0xff, 0xff};

// Whether the bytes begin with the magic, as far as they go.
bool AgreesWith(Bytes bytes, const Magic& magic, const Magic& bits) {
  for (size_t at = 0; at < std::min(bytes.size(), magic.size()); ++at)
    if ((bytes[at] & bits[at]) != magic[at]) return false;
  return true;
}

// The magic, a frame header descriptor whose reserved bit is clear, and a
// window descriptor within reach (a single-segment frame has none: its
// window is its content).
bool IsZstdFrameHeader(Bytes bytes) {
  constexpr uint8_t kSingleSegment = 0x20, kReserved = 0x08;
  constexpr int kSmallestWindowLog = 10;
  if (bytes.size() < 5 || !AgreesWith(bytes, kZstdFrame, kAnyByte) || (bytes[4] & kReserved) != 0) return false;
  if ((bytes[4] & kSingleSegment) != 0) return true;
  return bytes.size() >= kZstdHeaderBytes && kSmallestWindowLog + (bytes[5] >> 3) <= kLargestZstdWindowLog;
}

}  // namespace

bool StartsAsFramesOf(Bytes bytes, const FramedFormat& format) {
  size_t at = 0;
  while (bytes.size() - at >= kSkippableHeaderBytes && AgreesWith(bytes.subspan(at), kSkippableFrame, kSkippableBits)) {
    const uint64_t next = uint64_t{at} + kSkippableHeaderBytes + LittleEndian32(bytes.subspan(at + 4));
    if (next >= bytes.size()) return true;
    at = static_cast<size_t>(next);
  }
  const Bytes rest = bytes.subspan(at);
  if (format.isHeader(rest)) return true;
  const bool cut = (rest.size() < kSkippableHeaderBytes && AgreesWith(rest, kSkippableFrame, kSkippableBits)) ||
                   (rest.size() < format.headerBytes && AgreesWith(rest, format.magic, kAnyByte));
  return at > 0 && cut;
}

bool StartsAsCompressedImage(Bytes firstBytes) { return IsCompressedImageHeader(firstBytes); }
bool StartsAsGzip(Bytes firstBytes) { return IsGzipHeader(firstBytes); }
bool StartsAsXz(Bytes firstBytes) { return IsXzHeader(firstBytes); }
bool StartsAsZstd(Bytes firstBytes) {
  return StartsAsFramesOf(firstBytes, {kZstdFrame, kZstdHeaderBytes, IsZstdFrameHeader});
}
bool StartsAsBzip2(Bytes firstBytes) { return IsBzip2Header(firstBytes); }
bool StartsAsZip(Bytes firstBytes) { return IsZipHeader(firstBytes); }

}  // namespace velkora
