/*
 * Records what a run writes to a target and later proves it by reading back. Each write first
 * saves the older bytes it will replace, then goes to the target, and is recorded only if it
 * succeeded. Areas hold the digests and saved bytes, while a map of stretches tells which area
 * owns the bytes now on the target. Verification closes the last area, reads each one, lays its
 * saved bytes over what was replaced, and compares digests.
 */
#include "copy/written_areas.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/copy_log.h"

namespace velkora {
namespace {

constexpr int64_t kReadBackPiece = 1 << 20;

// Reads `length` bytes of the target at `offset`; false when they cannot be had.
bool ReadTarget(platform::BlockIo& target, int64_t offset, uint8_t* into, int64_t length) {
  // A short read counts as a failure, so a buffer is used for a comparison only when it was
  // filled.
  return target.SeekAbsolute(offset) == offset && target.Read(into, length) == length;
}

// Puts the kept bytes that fall in [offset, offset + length) over the piece read there.
void PutBackKept(const std::vector<WrittenAreas::Kept>& kept, int64_t offset, std::span<uint8_t> piece) {
  const int64_t end = offset + static_cast<int64_t>(piece.size());
  // The kept pieces of one area do not overlap, because a range is released once kept; their order
  // here does not matter.
  for (const WrittenAreas::Kept& bytes : kept) {
    const int64_t keptEnd = bytes.offset + static_cast<int64_t>(bytes.bytes.size());
    const int64_t from = std::max(offset, bytes.offset);
    const int64_t to = std::min(end, keptEnd);
    if (from >= to) continue;
    // Bytes kept from 100 to 200 and a piece read at 150 copy from index 50 of the kept bytes to
    // index 0 of the piece.
    std::memcpy(piece.data() + (from - offset), bytes.bytes.data() + (from - bytes.offset),
                static_cast<size_t>(to - from));
  }
}

std::string AreasText(size_t count) {
  return FormatThousands(static_cast<int64_t>(count)) + (count == 1 ? " area" : " areas");
}

}  // namespace

std::map<int64_t, WrittenAreas::Stretch>::iterator WrittenAreas::FirstReaching(int64_t offset) {
  auto it = current_.lower_bound(offset);
  // Stretches do not overlap, so only the one just before can still cover the offset.
  if (it != current_.begin() && std::prev(it)->second.end > offset) --it;
  return it;
}

void WrittenAreas::BeforeWrite(int64_t offset, int64_t length) {
  const int64_t end = offset + length;
  for (auto it = FirstReaching(offset); it != current_.end() && it->first < end; ++it)
    Keep(areas_[it->second.area], std::max(offset, it->first), std::min(end, it->second.end));
  // Released only after keeping, since the loop above finds the owners through these stretches.
  Release(offset, end);
}

// What the target holds in [from, to), the area's own bytes, is read and
// kept with it.
void WrittenAreas::Keep(Area& area, int64_t from, int64_t to) {
  Kept bytes{from, std::vector<uint8_t>(static_cast<size_t>(to - from))};
  // Only the first failure is remembered. The verification fails the area on it, so the unread
  // bytes are never compared.
  if (!ReadTarget(target_, from, bytes.bytes.data(), to - from) && !area.unreadableAt) area.unreadableAt = from;
  area.kept.push_back(std::move(bytes));
}

// Releasing [30, 60) from a stretch [0, 100) leaves [0, 30) and [60, 100), both still owned by the
// same area.
void WrittenAreas::Release(int64_t from, int64_t to) {
  auto it = FirstReaching(from);
  while (it != current_.end() && it->first < to) {
    const int64_t start = it->first;
    const Stretch stretch = it->second;
    it = current_.erase(it);
    if (start < from) current_.emplace(start, Stretch{from, stretch.area});
    // The remainder begins at the end of the released range, which also ends the loop.
    if (stretch.end > to) it = current_.emplace(to, Stretch{stretch.end, stretch.area}).first;
  }
}

void WrittenAreas::Add(int64_t offset, std::span<const uint8_t> bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  if (length <= 0) return;
  // Only a write that begins exactly where the last area ends can extend it, as its digest takes
  // bytes in order.
  const bool follows = open_ && offset == areas_.back().offset + areas_.back().length;
  if (!follows) {
    CloseOpen();
    open_ = std::make_unique<platform::Sha256>();
    areas_.push_back({offset, 0, {}, {}, std::nullopt});
  }
  open_->Add(bytes);
  areas_.back().length += length;
  // The open area's last stretch grows with it.
  auto last = current_.lower_bound(offset);
  // An overwrite that failed may have released the tail of the open area. The bytes then get a
  // stretch of their own, though they still belong to that area.
  if (last != current_.begin() && std::prev(last)->second.end == offset &&
      std::prev(last)->second.area == areas_.size() - 1)
    std::prev(last)->second.end = offset + length;
  else
    current_.emplace(offset, Stretch{offset + length, areas_.size() - 1});
}

void WrittenAreas::CloseOpen() {
  if (!open_) return;
  areas_.back().digest = open_->SoFar();
  open_.reset();
}

std::vector<const WrittenAreas::Area*> WrittenAreas::Closed() {
  CloseOpen();
  std::vector<const Area*> all;
  all.reserve(areas_.size());
  for (const Area& area : areas_) all.push_back(&area);
  // Pointers are sorted, not the areas, because stretches refer to areas by index. They hold only
  // until another area is added.
  std::stable_sort(all.begin(), all.end(), [](const Area* a, const Area* b) { return a->offset < b->offset; });
  return all;
}

std::optional<SinkFailure> RecordingSink::Write(int64_t offset, std::span<const uint8_t> block,
                                                std::span<uint8_t> scratch) {
  // Must come before the write, while the target still has the old bytes.
  areas_.BeforeWrite(offset, static_cast<int64_t>(block.size()));
  std::optional<SinkFailure> failure = inner_.Write(offset, block, scratch);
  if (!failure) areas_.Add(offset, block);
  return failure;
}

AreasCheck VerifyWrittenAreas(platform::BlockIo& target, WrittenAreas& written, CopyLog& log,
                              const std::function<bool()>& stopRequested) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kReadBackPiece));
  int64_t bytes = 0;
  const std::vector<const WrittenAreas::Area*> areas = written.Closed();
  for (const WrittenAreas::Area* each : areas) {
    const WrittenAreas::Area& area = *each;
    const int64_t offset = area.offset;
    if (area.unreadableAt) {
      log.AddLogLine("Read Error occurred on Target at offset " + FormatThousands(*area.unreadableAt));
      log.AddLogLine("Verify failed at offset " + FormatThousands(*area.unreadableAt));
      return AreasCheck::Failed;
    }
    platform::Sha256 read;
    for (int64_t at = 0; at < area.length; at += kReadBackPiece) {
      if (stopRequested()) {
        log.AddLogLine("Verification cancelled at offset " + FormatThousands(offset + at));
        return AreasCheck::Cancelled;
      }
      const int64_t length = std::min(kReadBackPiece, area.length - at);
      if (!ReadTarget(target, offset + at, buffer.data(), length)) {
        log.AddLogLine("Read Error occurred on Target at offset " + FormatThousands(offset + at));
        log.AddLogLine("Verify failed at offset " + FormatThousands(offset + at));
        return AreasCheck::Failed;
      }
      const std::span<uint8_t> piece(buffer.data(), static_cast<size_t>(length));
      // Without this, an area partly overwritten later in the run would fail although it had been
      // written correctly.
      PutBackKept(area.kept, offset + at, piece);
      read.Add(piece);
    }
    // One digest covers the whole area, so a mismatch can name only its start.
    if (read.SoFar() != area.digest) {
      log.AddLogLine("Verify failed at offset " + FormatThousands(offset));
      return AreasCheck::Failed;
    }
    bytes += area.length;
  }
  log.AddLogLine("Verified: " + AreasText(areas.size()) + " written in this run, " + FormatThousands(bytes) +
                 " bytes, read back as written");
  return AreasCheck::Verified;
}

}  // namespace velkora
