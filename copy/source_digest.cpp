/*
 * Hashes a source as a side effect of reading it. Two offsets carry the state: where the next read
 * begins, and how far the hash has come. A read moves the first, and moves the second only when it
 * covers that point. A last pass then reads on from there.
 */
#include "copy/source_digest.h"

#include <span>
#include <vector>

namespace velkora {
namespace {

constexpr int64_t kTailChunk = 1 << 20;

}  // namespace

std::string HexOf(const platform::Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

DigestingSource::DigestingSource(platform::BlockIo& source) : source_(source) {
  if (source_.Seekable()) source_.SeekAbsolute(0);
}

int64_t DigestingSource::SeekAbsolute(int64_t offset) {
  const int64_t reached = source_.SeekAbsolute(offset);
  if (reached >= 0) position_ = reached;
  return reached;
}

int64_t DigestingSource::Read(void* buffer, int64_t n) {
  const int64_t got = source_.Read(buffer, n);
  if (got <= 0) return got;
  const int64_t end = position_ + got;
  // With 100 bytes hashed, a read of 50 at offset 80 adds its last 30, while one at 120 leaves a
  // gap and adds none.
  if (position_ <= hashedUpTo_ && end > hashedUpTo_) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    sha_.Add(std::span<const uint8_t>(bytes + (hashedUpTo_ - position_), static_cast<size_t>(end - hashedUpTo_)));
    hashedUpTo_ = end;
  }
  position_ = end;
  return got;
}

bool DigestingSource::ReadToTheEnd(const std::function<bool()>& stopRequested) {
  if (source_.Seekable() && SeekAbsolute(hashedUpTo_) != hashedUpTo_) return false;
  if (!source_.Seekable()) position_ = hashedUpTo_;
  std::vector<uint8_t> chunk(kTailChunk);
  for (;;) {
    if (stopRequested()) return false;
    const int64_t got = Read(chunk.data(), static_cast<int64_t>(chunk.size()));
    // A chunk not filled ends the loop, so the error state has to tell the end from a failure.
    if (got < static_cast<int64_t>(chunk.size())) return got >= 0 && LastError() == 0;
  }
}

}  // namespace velkora
