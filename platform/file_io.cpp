#include "platform/file_io.h"

#include <algorithm>
#include <cstring>

// What both systems' file handles do alike: bytes given back are read first.
namespace velkora::platform {

int64_t FileHandle::Read(void* buffer, int64_t n) {
  if (putBack_.empty() || n <= 0) return TransferAnyAlignment(buffer, n, false);
  const auto given = std::min(n, static_cast<int64_t>(putBack_.size()));
  std::memcpy(buffer, putBack_.data(), static_cast<size_t>(given));
  putBack_.erase(0, static_cast<size_t>(given));
  lastError_ = 0;
  if (given == n) return n;
  return given + TransferAnyAlignment(static_cast<char*>(buffer) + given, n - given, false);
}

void FileHandle::PutBack(const void* bytes, int64_t n) {
  if (n > 0) putBack_.insert(0, static_cast<const char*>(bytes), static_cast<size_t>(n));
}

// A drive moves whole sectors only: the sectors a transfer covers whole move
// as they are, and one it covers only in part moves whole through a buffer
// of its own.
int64_t FileHandle::TransferAnyAlignment(void* buffer, int64_t n, bool writing) {
  if (!isBlockDevice_ || n <= 0 || (position_ % granularity_ == 0 && n % granularity_ == 0))
    return Transfer(buffer, n, writing);
  char* bytes = static_cast<char*>(buffer);
  const int64_t start = position_;
  int64_t done = 0;
  while (done < n) {
    const int64_t within = (start + done) % granularity_;
    const int64_t wanted = within == 0 && n - done >= granularity_ ? (n - done) / granularity_ * granularity_
                                                                   : std::min(n - done, granularity_ - within);
    const int64_t moved = within == 0 && wanted % granularity_ == 0
                              ? Transfer(bytes + done, wanted, writing)
                              : TransferInsideSector(start + done - within, within, bytes + done, wanted, writing);
    done += moved;
    if (moved < wanted) break;
  }
  return done;
}

// `length` bytes at `within` of the sector at `sectorStart`. A write reads the
// sector first and writes it back whole with the bytes put in, leaving the
// rest of it as it was. Returns the bytes moved; the position ends after them.
int64_t FileHandle::TransferInsideSector(int64_t sectorStart, int64_t within, char* bytes, int64_t length,
                                         bool writing) {
  char* sector = reinterpret_cast<char*>(sector_.data());
  if (SeekAbsolute(sectorStart) != sectorStart) return 0;
  const int64_t got = Transfer(sector, granularity_, false);
  if (got < granularity_ && LastError() != 0) return 0;
  int64_t moved = std::clamp<int64_t>(got - within, 0, length);
  if (writing) {
    // A sector past the drive's end reads as nothing; writing it fails as the
    // device says.
    std::memset(sector + got, 0, static_cast<size_t>(granularity_ - got));
    std::memcpy(sector + within, bytes, static_cast<size_t>(length));
    if (SeekAbsolute(sectorStart) != sectorStart || Transfer(sector, granularity_, true) != granularity_) return 0;
    moved = length;
  } else {
    std::memcpy(bytes, sector + within, static_cast<size_t>(moved));
  }
  return SeekAbsolute(sectorStart + within + moved) < 0 ? 0 : moved;
}

}  // namespace velkora::platform
