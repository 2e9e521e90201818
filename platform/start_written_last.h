#pragma once
// Writing a Windows drive with its first mebibyte last. Windows reads a
// drive's partition table as soon as one is written and mounts the new
// partitions while the copy still runs; writes into a mounted volume's
// sectors then fail with ERROR_ACCESS_DENIED. The table (MBR, or GPT's
// protective MBR, header and entries) lies in the first mebibyte, and
// partitions start at or after it: held back until the rest is written, the
// new table appears only when nothing remains to be written into the
// partitions. Plain C++, so that a replayed drive tests it on either system.
#include <cstdint>
#include <functional>
#include <vector>

namespace velkora::platform {

inline constexpr int64_t kHeldStartBytes = 1 << 20;

class StartWrittenLast {
 public:
  explicit StartWrittenLast(int64_t heldBytes = kHeldStartBytes) : heldBytes_(heldBytes) {}

  // Keeps the part of a write of n bytes at `offset` that lies in the held
  // start. Returns its length: the leading bytes of the write that need not
  // be written now.
  int64_t Keep(int64_t offset, const void* bytes, int64_t n);
  // Whether anything is kept.
  bool Holding() const { return !kept_.empty(); }
  // Puts what is kept of the n bytes at `offset` over `bytes`, read from the
  // drive: the drive does not have them yet, but they count as written.
  void Overlay(int64_t offset, uint8_t* bytes, int64_t n) const;
  // Writes what was kept, in the order it came, through `write` (offset,
  // bytes, count; false on failure); stops at the first failure. What was
  // written is forgotten.
  bool WriteOut(const std::function<bool(int64_t, const uint8_t*, int64_t)>& write);

 private:
  struct Kept {
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  int64_t heldBytes_;
  std::vector<Kept> kept_;
};

}  // namespace velkora::platform
