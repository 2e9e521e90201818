/*
 * Holds back writes to the start of a drive as separate copies in arrival order. Keep stores them,
 * Overlay lays them over data read meanwhile, and WriteOut finally sends them on, oldest first.
 */
#include "platform/start_written_last.h"

#include <algorithm>

namespace velkora::platform {

int64_t StartWrittenLast::Keep(int64_t offset, const void* bytes, int64_t n) {
  if (offset >= heldBytes_ || n <= 0) return 0;
  // With 1048576 held bytes, a write of 4096 at 1048064 keeps 512, and the caller still has 3584
  // to write.
  const int64_t kept = std::min(n, heldBytes_ - offset);
  const auto* from = static_cast<const uint8_t*>(bytes);
  kept_.push_back({offset, std::vector<uint8_t>(from, from + kept)});
  return kept;
}

void StartWrittenLast::Overlay(int64_t offset, uint8_t* bytes, int64_t n) const {
  // In the order they came: a later write over the same bytes wins.
  for (const Kept& kept : kept_) {
    const int64_t from = std::max(offset, kept.offset);
    const int64_t to = std::min(offset + n, kept.offset + static_cast<int64_t>(kept.bytes.size()));
    if (from < to)
      std::copy(kept.bytes.begin() + (from - kept.offset), kept.bytes.begin() + (to - kept.offset),
                bytes + (from - offset));
  }
}

bool StartWrittenLast::WriteOut(const std::function<bool(int64_t, const uint8_t*, int64_t)>& write) {
  while (!kept_.empty()) {
    const Kept& first = kept_.front();
    if (!write(first.offset, first.bytes.data(), static_cast<int64_t>(first.bytes.size()))) return false;
    // Dropped only after its write succeeded, so a later call resumes with the piece that failed.
    kept_.erase(kept_.begin());
  }
  return true;
}

}  // namespace velkora::platform
