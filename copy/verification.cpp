#include "copy/verification.h"

#include <algorithm>
#include <string>
#include <vector>

#include "copy/copy_job.h"
#include "copy/progress_labels.h"
#include "platform/aligned_buffer.h"
#include "platform/errors.h"
#include "platform/locale_text.h"

namespace velkora {
namespace {

// A read that a stop ended is no failure of the target: the stop ends the
// verification as a cancel.
bool ReadFailed(const SourceRead& read) { return read.error != 0 && read.error != platform::kErrorStopped; }

}  // namespace

HashWorker::HashWorker(StreamFingerprint& into) : into_(into) {
  pipeline_.Start([this] { Work(); });
}

void HashWorker::Begin(std::span<const uint8_t> bytes) {
  Wait();
  pending_.Push(bytes);
}

void HashWorker::Work() {
  // Work given is always finished: a waiter may hold on to its bytes.
  while (const std::optional<std::span<const uint8_t>> bytes = pending_.Pop()) {
    into_.Add(*bytes);
    pending_.Done();
  }
}

std::optional<SinkFailure> HashingSink::Write(int64_t offset, std::span<const uint8_t> block,
                                              std::span<uint8_t> scratch) {
  worker_.Begin(block);
  const std::optional<SinkFailure> failure = inner_.Write(offset, block, scratch);
  worker_.Wait();
  return failure;
}

namespace {

// Large reads keep a drive streaming; the next is read while one is hashed.
constexpr int64_t kReadBackChunk = 8 << 20;

class ReadBack {
 public:
  ReadBack(BlockSource& target, const StreamFingerprint& written, ReadBackContext& context)
      : target_(target),
        written_(written),
        context_(context),
        labels_(context.view, context.clock, ByteProgress::Phase::Verifying, "% verified", context.sectorSize) {}

  ReadBackOutcome Run() {
    if (!SetUp()) return Fail(0);
    const int64_t total = written_.Length();
    HashWorker worker(readBack_);
    size_t current = 0;
    while (position_ < total) {
      if (context_.view.StopRequested()) return Cancel(worker);
      // With one buffer the bytes being hashed are the ones about to be replaced.
      if (buffers_.size() == 1) worker.Wait();
      const std::span<uint8_t> buffer{buffers_[current].data(), buffers_[current].size()};
      const int64_t wanted = Wanted(total - position_, static_cast<int64_t>(buffer.size()));
      labels_.ShowReaching(position_ + std::min(wanted, total - position_), Fraction(position_ + wanted, total));
      context_.view.PumpEvents();
      const SourceRead read = target_.Read(position_, wanted, buffer, {scratch_.data(), scratch_.size()});
      const int64_t got = std::clamp<int64_t>(read.bytes, 0, total - position_);
      if (got > 0) {
        worker.Begin(std::span<const uint8_t>(buffer).first(static_cast<size_t>(got)));
        position_ += got;
        current = (current + 1) % buffers_.size();
        labels_.ShowDone(position_, total);
      }
      // Nothing with no reason given, or a wait a stop ended, is a read that
      // gave up on a stop.
      const bool gaveOut =
          ReadFailed(read) || !read.endLine.empty() || read.ended || (got == 0 && !context_.view.StopRequested());
      if (position_ < total && gaveOut) return EndEarly(worker, read);
    }
    worker.Wait();
    const int64_t difference = FirstDifference(written_, readBack_);
    if (difference >= 0) return Fail(difference);
    if (context_.targetKept)
      if (const Status kept = context_.targetKept(); !kept) {
        context_.log.AddLogLine(kept.Error().text);
        return ReadBackOutcome::TargetLost;
      }
    context_.log.AddLogLine("Verified: SHA-256 " + readBack_.HexDigest());
    return ReadBackOutcome::Verified;
  }

 private:
  bool SetUp() {
    const bool ownBlocks = target_.SizesItsOwnBlocks();
    // A compressed image gives whole records, up to the largest block: one
    // buffer of that size, and room for a record.
    const int64_t bufferSize = ownBlocks ? kLargestBlockSize : kReadBackChunk;
    for (int i = 0; i < (ownBlocks ? 1 : 2); ++i) buffers_.push_back(platform::AlignedBuffer::Allocate(bufferSize));
    if (ownBlocks) scratch_ = platform::AlignedBuffer::Allocate(kRecordBufferSize);
    if (std::any_of(buffers_.begin(), buffers_.end(), [](const auto& buffer) { return !buffer; }) ||
        (ownBlocks && !scratch_)) {
      context_.log.AddLogLine("Not enough memory for the copy buffers, aborting...");
      return false;
    }
    target_.StopWhen([this] { return context_.view.StopRequested(); });
    labels_.Begin();
    const Status started = target_.Start();
    if (!started) context_.log.AddLogLine(started.Error().text);
    return started.Ok();
  }

  // Whole units of what the target can read on its own (a drive's sectors),
  // as much as the buffer holds; only the bytes written are compared.
  int64_t Wanted(int64_t remaining, int64_t room) const {
    const int64_t unit = std::max<int64_t>(target_.Granularity(), 1);
    const int64_t rounded = (std::min(remaining, room) + unit - 1) / unit * unit;
    return std::min(rounded, room / unit * unit);
  }

  static std::optional<double> Fraction(int64_t reached, int64_t total) {
    if (total <= 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(reached) / static_cast<double>(total));
  }

  // The target gave out before the length written: a read error, or it ends
  // there. The verdict names the first mebibyte that differed before that, or
  // where reading stopped.
  ReadBackOutcome EndEarly(HashWorker& worker, const SourceRead& read) {
    worker.Wait();
    if (ReadFailed(read))
      context_.log.AddLogLine("Read Error occurred on Target at offset " + FormatThousands(position_) + "   (" +
                              ErrorText(read.error) + ")");
    const int64_t difference = FirstDifference(written_, readBack_);
    return Fail(difference >= 0 ? std::min(difference, position_) : position_);
  }

  ReadBackOutcome Fail(int64_t offset) {
    context_.log.AddLogLine("Verify failed at offset " + FormatThousands(offset));
    return ReadBackOutcome::Failed;
  }

  ReadBackOutcome Cancel(HashWorker& worker) {
    worker.Wait();
    context_.log.AddLogLine("Verification cancelled at offset " + FormatThousands(position_));
    context_.view.ClearStopRequest();
    return ReadBackOutcome::Cancelled;
  }

  BlockSource& target_;
  const StreamFingerprint& written_;
  ReadBackContext& context_;
  ProgressLabels labels_;
  std::vector<platform::AlignedBuffer> buffers_;
  platform::AlignedBuffer scratch_;
  StreamFingerprint readBack_;
  int64_t position_ = 0;
};

}  // namespace

ReadBackOutcome VerifyByReadingBack(BlockSource& target, const StreamFingerprint& written, ReadBackContext& context) {
  return ReadBack(target, written, context).Run();
}

}  // namespace velkora
