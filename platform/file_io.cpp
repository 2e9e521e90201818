#include "platform/file_io.h"

#include <algorithm>
#include <cstring>

// What both systems' file handles do alike: bytes given back are read first.
namespace velkora::platform {

int64_t FileHandle::Read(void* buffer, int64_t n) {
  if (putBack_.empty() || n <= 0) return Transfer(buffer, n, false);
  const auto given = std::min(n, static_cast<int64_t>(putBack_.size()));
  std::memcpy(buffer, putBack_.data(), static_cast<size_t>(given));
  putBack_.erase(0, static_cast<size_t>(given));
  lastError_ = 0;
  if (given == n) return n;
  return given + Transfer(static_cast<char*>(buffer) + given, n - given, false);
}

void FileHandle::PutBack(const void* bytes, int64_t n) {
  if (n > 0) putBack_.insert(0, static_cast<const char*>(bytes), static_cast<size_t>(n));
}

}  // namespace velkora::platform
