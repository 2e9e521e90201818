/*
 * Wraps a block source so that its reads stop at a byte limit. Reads go to the inner source first
 * and are cut afterwards against a running count of bytes already given; the other calls pass
 * straight through.
 */
#include "image/recorded_size.h"

#include <algorithm>

#include "common/copy_log.h"

namespace velkora {
namespace {

class HeldSource final : public BlockSource {
 public:
  HeldSource(std::unique_ptr<BlockSource> source, int64_t recordedBytes)
      : source_(std::move(source)), recordedBytes_(recordedBytes) {}

  Status Start() override { return source_->Start(); }

  SourceRead Read(int64_t offset, int64_t wanted, std::span<uint8_t> buffer, std::span<uint8_t> scratch) override {
    SourceRead read = source_->Read(offset, wanted, buffer, scratch);
    // Room comes from the count, not from offset, so reading a stretch twice would use it up
    // twice. With 1000 recorded and 900 given, a read of 300 is cut to 100; one that exactly fills
    // the room passes unchanged.
    const int64_t room = std::max<int64_t>(recordedBytes_ - given_, 0);
    if (read.bytes > room) {
      read.bytes = room;
      if (!read.lent.empty()) read.lent = read.lent.first(static_cast<size_t>(room));
      // An error or end that came with the surplus is dropped, leaving endLine to tell why the
      // copy stops.
      read.error = 0;
      read.ended = false;
      read.endLine = PastRecordedSizeLine(recordedBytes_);
    }
    given_ += read.bytes;
    return read;
  }

  bool SizesItsOwnBlocks() const override { return source_->SizesItsOwnBlocks(); }
  bool Sequential() const override { return source_->Sequential(); }
  SourceProgress Progress() const override { return source_->Progress(); }
  void StopWhen(std::function<bool()> stopRequested) override { source_->StopWhen(std::move(stopRequested)); }
  int64_t Granularity() const override { return source_->Granularity(); }
  std::optional<ImageKind> PackedInside() override { return source_->PackedInside(); }
  void ReportHoles() override { source_->ReportHoles(); }
  void BorrowBlocks() override { source_->BorrowBlocks(); }

 private:
  std::unique_ptr<BlockSource> source_;
  const int64_t recordedBytes_;
  int64_t given_ = 0;
};

}  // namespace

std::string PastRecordedSizeLine(int64_t recordedBytes, const std::string& recorder) {
  return "The compressed source holds more than the " + FormatThousands(recordedBytes) + " bytes its " + recorder +
         " records: nothing past them was written.";
}

std::unique_ptr<BlockSource> HeldToRecordedSize(std::unique_ptr<BlockSource> source, int64_t recordedBytes) {
  // Null stays null, because HeldSource calls source_ unchecked. A negative recordedBytes leaves
  // no room at all.
  if (!source) return source;
  return std::make_unique<HeldSource>(std::move(source), recordedBytes);
}

}  // namespace velkora
