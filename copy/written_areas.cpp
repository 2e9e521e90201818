#include "copy/written_areas.h"

#include <algorithm>
#include <vector>

#include "common/copy_log.h"

namespace velkora {
namespace {

constexpr int64_t kReadBackPiece = 1 << 20;

}  // namespace

void WrittenAreas::Add(int64_t offset, std::span<const uint8_t> bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  if (length <= 0) return;
  const bool follows = open_ && offset == openOffset_ + openLength_;
  if (!follows) {
    // A write inside the open area supersedes part of it: it is closed and dropped below.
    CloseOpen();
    DropOverlapping(offset, offset + length);
    open_ = std::make_unique<platform::Sha256>();
    openOffset_ = offset;
    openLength_ = 0;
  }
  open_->Add(bytes);
  openLength_ += length;
}

void WrittenAreas::CloseOpen() {
  if (!open_) return;
  DropOverlapping(openOffset_, openOffset_ + openLength_);
  closed_[openOffset_] = {openLength_, open_->SoFar()};
  open_.reset();
}

void WrittenAreas::DropOverlapping(int64_t offset, int64_t end) {
  auto it = closed_.lower_bound(offset);
  if (it != closed_.begin() && std::prev(it)->first + std::prev(it)->second.length > offset) --it;
  while (it != closed_.end() && it->first < end) it = closed_.erase(it);
}

const std::map<int64_t, WrittenAreas::Area>& WrittenAreas::Closed() {
  CloseOpen();
  return closed_;
}

std::optional<SinkFailure> RecordingSink::Write(int64_t offset, std::span<const uint8_t> block,
                                                std::span<uint8_t> scratch) {
  std::optional<SinkFailure> failure = inner_.Write(offset, block, scratch);
  if (!failure) areas_.Add(offset, block);
  return failure;
}

AreasCheck VerifyWrittenAreas(platform::BlockIo& target, WrittenAreas& written, CopyLog& log,
                              const std::function<bool()>& stopRequested) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kReadBackPiece));
  int64_t bytes = 0;
  for (const auto& [offset, area] : written.Closed()) {
    platform::Sha256 read;
    for (int64_t at = 0; at < area.length; at += kReadBackPiece) {
      if (stopRequested()) {
        log.AddLogLine("Verification cancelled at offset " + FormatThousands(offset + at));
        return AreasCheck::Cancelled;
      }
      const int64_t length = std::min(kReadBackPiece, area.length - at);
      if (target.SeekAbsolute(offset + at) != offset + at || target.Read(buffer.data(), length) != length) {
        log.AddLogLine("Read Error occurred on Target at offset " + FormatThousands(offset + at));
        log.AddLogLine("Verify failed at offset " + FormatThousands(offset + at));
        return AreasCheck::Failed;
      }
      read.Add({buffer.data(), static_cast<size_t>(length)});
    }
    if (read.SoFar() != area.digest) {
      log.AddLogLine("Verify failed at offset " + FormatThousands(offset));
      return AreasCheck::Failed;
    }
    bytes += area.length;
  }
  log.AddLogLine("Verified: " + FormatThousands(static_cast<int64_t>(written.Closed().size())) +
                 " areas written in this run, " + FormatThousands(bytes) + " bytes, read back as written");
  return AreasCheck::Verified;
}

}  // namespace velkora
