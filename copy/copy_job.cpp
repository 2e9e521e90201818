#include "copy/copy_job.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "copy/progress_labels.h"
#include "image/stream_image.h"
#include "platform/aligned_buffer.h"
#include "platform/errors.h"
#include "platform/locale_text.h"

namespace velkora {
namespace {

constexpr int64_t kCheckpointSteps = 10;
constexpr int64_t kFastCheckpointMs = 1000;

class CopyJob {
 public:
  CopyJob(const CopyEnds& ends, CopyJobContext& context)
      : source_(ends.source),
        target_(ends.target),
        sourceEntry_(ends.sourceEntry),
        targetEntry_(ends.targetEntry),
        view_(context.view),
        log_(context.log),
        clock_(context.clock),
        sourcePresent_(context.sourcePresent),
        areas_(context.areas),
        targetKept_(context.targetKept),
        labels_(view_, clock_, ByteProgress::Phase::Copying, "% complete", SectorSizeOf(ends.sourceEntry)) {}

  CopyJobResult Run() {
    SetUp();
    while (!abort_ && !ended_ && !ReachedTheEnd() && !view_.StopRequested()) Step();
    const CopyOutcome outcome = Finish();
    return {outcome, unreadableSectors_, unreadableBytes_, target_.HoldsData() && !targetLost_};
  }

 private:
  void SetUp() {
    blockBuffer_ = platform::AlignedBuffer::Allocate(kLargestBlockSize);
    recordBuffer_ = platform::AlignedBuffer::Allocate(kRecordBufferSize);
    view_.PumpEvents();
    totalSize_ = BytesOf(sourceEntry_);
    // A source read in sequence ends where its data ends; its size, where
    // known, only measures the progress.
    endsByItself_ = source_.Sequential() && !source_.SizesItsOwnBlocks();
    source_.StopWhen([this] { return view_.StopRequested(); });
    sectorSize_ = SectorSizeOf(sourceEntry_);
    if (!blockBuffer_ || !recordBuffer_) {
      log_.AddLogLine("Not enough memory for the copy buffers, aborting...");
      abort_ = true;
      return;
    }
    // The source first: one that cannot be copied is found out before the
    // target gets anything, even a header.
    StartSource();
    if (!abort_)
      if (const std::optional<SinkFailure> failure = target_.Start(sourceEntry_)) EndOnTargetFailure(*failure);
    labels_.Begin();
  }

  // Only used to show sector numbers; a damaged header must not divide by 0.
  static int64_t SectorSizeOf(const TDeviceTable& entry) {
    return entry.IdentifyData.SectorSize > 0 ? entry.IdentifyData.SectorSize : 512;
  }

  void StartSource() {
    // A hole is written as one, not read: every sink knows how. A block a
    // decoder holds anyway is written from where it is, not copied first.
    source_.ReportHoles();
    source_.BorrowBlocks();
    Status started = source_.Start();
    // A container that holds an image still packed would put it on the
    // target compressed.
    if (started)
      if (const std::optional<ImageKind> packed = source_.PackedInside())
        started = Failure{0, PackedImageRefusal(EndpointPath(sourceEntry_), *packed)};
    if (started) return;
    log_.AddLogLine(started.Error().text);
    log_.AddLogLine("Aborting...");
    abort_ = true;
  }

  bool SizeKnown() const { return totalSize_ != kUnknownSize; }
  bool ReachedTheEnd() const { return !endsByItself_ && position_ >= totalSize_; }

  void Step() {
    AdaptBlockSize();
    if (!endsByItself_ && position_ + blockSize_ > totalSize_) blockSize_ = totalSize_ - position_;
    labels_.ShowReaching(position_ + blockSize_, Fraction(position_ + blockSize_));
    view_.PumpEvents();
    unreadableRuns_.clear();
    holeBlock_ = false;
    lentBlock_ = {};
    if (ReadBlock()) WriteBlock();
    if (!abort_) EndWhereTheSourceFailed();
  }

  // A source read in sequence that failed (damaged, cut short, unreadable)
  // gave the bytes before the failure first: they are on the target when
  // the job says why it ends, at the offset after them.
  void EndWhereTheSourceFailed() {
    if (!sourceEndLine_.empty()) {
      log_.AddLogLine(sourceEndLine_);
    } else if (sourceError_ != 0) {
      LogReadError(position_, sourceError_);
    } else {
      return;
    }
    abort_ = true;
  }

  void WriteBlock() {
    const std::span<uint8_t> block = BlockSpan().first(Size(blockSize_));
    const std::span<const uint8_t> bytes = lentBlock_.empty() ? block : lentBlock_;
    if (const std::optional<SinkFailure> failure = holeBlock_ ? target_.WriteZeros(position_, block, RecordSpan())
                                                              : target_.Write(position_, bytes, RecordSpan())) {
      EndOnTargetFailure(*failure);
      return;
    }
    RecordAreas();
    position_ += blockSize_;
    labels_.ShowDone(position_, SizeKnown() ? totalSize_ : kUnknownSize);
  }

  // The block just written, as readable stretches and the unreadable runs
  // between them.
  void RecordAreas() {
    if (!areas_) return;
    int64_t at = 0;
    for (const auto& [start, length] : unreadableRuns_) {
      if (start > at) areas_->Settle(position_ + at, start - at, true);
      areas_->Settle(position_ + start, length, false);
      at = start + length;
    }
    if (at < blockSize_) areas_->Settle(position_ + at, blockSize_ - at, true);
  }

  // Ten steps in under a second double the block, up to the largest size.
  void AdaptBlockSize() {
    if (++blockCounter_ % kCheckpointSteps != 0) return;
    const int64_t reading = clock_.NowMilliseconds();
    if (checkpointTime_ && reading - *checkpointTime_ < kFastCheckpointMs) {
      blockSize_ = std::min(blockSize_ * 2, kLargestBlockSize);
      log_.AddDebugLine("New block size: " + FormatThousands(blockSize_));
    }
    checkpointTime_ = reading;
  }

  // How far the copy is, from 0 to 1, once the block in hand is done; nothing
  // while neither the source's size nor its container's is known.
  std::optional<double> Fraction(int64_t reached) const {
    if (SizeKnown() && totalSize_ > 0) return static_cast<double>(reached) / static_cast<double>(totalSize_);
    const SourceProgress progress = source_.Progress();
    if (progress.total > 0) return static_cast<double>(progress.done) / static_cast<double>(progress.total);
    return std::nullopt;
  }

  static size_t Size(int64_t bytes) { return static_cast<size_t>(bytes); }
  uint8_t* Block() { return blockBuffer_.data(); }
  std::span<uint8_t> BlockSpan() { return {blockBuffer_.data(), blockBuffer_.size()}; }
  std::span<uint8_t> RecordSpan() { return {recordBuffer_.data(), recordBuffer_.size()}; }
  SourceRead ReadSource(int64_t offset, int64_t length, std::span<uint8_t> into) {
    return source_.Read(offset, length, into, RecordSpan());
  }

  // Returns false when there is no block to write this step.
  bool ReadBlock() {
    if (source_.SizesItsOwnBlocks()) return ReadGivenBlock();
    return source_.Sequential() ? ReadSequentialBlock() : ReadAddressedBlock();
  }

  // A source read in sequence cannot read a sector again: a read error ends
  // the copy. Nothing yet (a pipe that is slow to give, a wait a stop ended)
  // is a step without a block. The bytes that came before an end or an
  // error are the block.
  bool ReadSequentialBlock() {
    const SourceRead read = ReadSource(position_, blockSize_, BlockSpan());
    sourceEndLine_ = read.endLine;
    sourceError_ = read.error == platform::kErrorStopped ? 0 : read.error;
    ended_ = read.ended;
    blockSize_ = read.bytes;
    return read.bytes > 0;
  }

  // A source that keeps its own blocks gives the next one whole, or says why
  // it ends; nothing at all when a stop ended its wait. Returns false when
  // there is no block to write.
  bool ReadGivenBlock() {
    const SourceRead read = ReadSource(position_, blockSize_, BlockSpan());
    if (read.endLine.empty()) {
      blockSize_ = read.bytes;
      lentBlock_ = read.lent;
      return read.bytes > 0;
    }
    log_.AddLogLine(read.endLine);
    abort_ = true;
    return false;
  }

  // Returns false when the job must end.
  bool ReadAddressedBlock() {
    const SourceRead read = ReadSource(position_, blockSize_, BlockSpan());
    if (read.seekFailed) {
      std::memset(Block(), 0, Size(blockSize_));
      CountUnreadable(0, blockSize_);
      log_.AddLogLine("Seek error occurred on Source at offset " + FormatThousands(position_) + "   (" +
                      std::to_string(read.error) + ")");
      return !EndIfSourceGone(read.error);
    }
    if (read.bytes == blockSize_) {
      holeBlock_ = read.hole;
      return true;
    }
    if (read.error == 0) {
      // The data ended early: keep what came, the rest reads as zeros.
      std::memset(Block() + read.bytes, 0, Size(blockSize_ - read.bytes));
      return true;
    }
    if (platform::IsSourceGoneError(read.error) || SourceHasGone()) {
      std::memset(Block(), 0, Size(blockSize_));
      LogReadError(position_, read.error);
      return !EndIfSourceGone(read.error);
    }
    return RereadInSectors(read.bytes);
  }

  bool SourceHasGone() {
    if (!sourcePresent_ || sourcePresent_()) return false;
    sourceGone_ = true;
    return true;
  }

  bool EndIfSourceGone(int code) {
    if (!platform::IsSourceGoneError(code) && !sourceGone_) return false;
    log_.AddLogLine("Source was unplugged, aborting...");
    abort_ = true;
    return true;
  }

  void LogReadError(int64_t offset, int code) {
    log_.AddLogLine("Read Error occurred at offset " + FormatThousands(offset) + ";  LBA " +
                    FormatThousands(offset / sectorSize_) + "   (" + ErrorText(code) + ")");
  }

  // A block read failed part way: read the rest again a sector at a time, so
  // that only the sectors that still fail become zeros. Each run of unreadable
  // sectors gets one line at its own offset.
  bool RereadInSectors(int64_t readBeforeFailure) {
    const int64_t piece = std::max(sectorSize_, source_.Granularity());
    constexpr int64_t kNoRun = -1;
    int64_t runStart = kNoRun;
    int runCode = 0;
    auto closeRun = [&] {
      if (runStart != kNoRun) LogReadError(position_ + runStart, runCode);
      runStart = kNoRun;
    };
    for (int64_t at = readBeforeFailure / piece * piece; at < blockSize_; at += piece) {
      const int64_t length = std::min(piece, blockSize_ - at);
      const int code = ReadPiece(at, length);
      if (code == 0) {
        closeRun();
        continue;
      }
      if (platform::IsSourceGoneError(code)) {
        closeRun();
        std::memset(Block() + at, 0, Size(blockSize_ - at));
        LogReadError(position_ + at, code);
        return !EndIfSourceGone(code);
      }
      CountUnreadable(at, length);
      if (runStart == kNoRun) {
        runStart = at;
        runCode = code;
      }
    }
    closeRun();
    return true;
  }

  // `bytes` from `at` in the current block could not be read.
  void CountUnreadable(int64_t at, int64_t bytes) {
    unreadableBytes_ += bytes;
    unreadableSectors_ += (bytes + sectorSize_ - 1) / sectorSize_;
    if (!unreadableRuns_.empty() && unreadableRuns_.back().first + unreadableRuns_.back().second == at)
      unreadableRuns_.back().second += bytes;
    else
      unreadableRuns_.emplace_back(at, bytes);
  }

  // Reads one piece of the current block into place; 0 when it came (or the
  // data ended, which leaves zeros), else the error code with zeros in place.
  int ReadPiece(int64_t at, int64_t length) {
    const SourceRead read = ReadSource(position_ + at, length, BlockSpan().subspan(Size(at)));
    if (read.bytes < length) std::memset(Block() + at + read.bytes, 0, Size(length - read.bytes));
    return read.bytes < length ? read.error : 0;
  }

  void EndOnTargetFailure(const SinkFailure& failure) {
    // A target that gave up waiting for a slow reader (a stalled pipe) on
    // a stop is not at fault: the stop ends the copy as a cancel.
    if (failure.code == platform::kErrorStopped && view_.StopRequested()) {
      stoppedWhileWriting_ = true;
      return;
    }
    const std::string code = std::to_string(failure.code);
    switch (failure.step) {
      case SinkFailure::Step::Start: return EndWithTargetLines("Write Error:  " + code, failure.code, "");
      case SinkFailure::Step::Seek:
        // Only the seek failure's hint ends with a full stop.
        return EndWithTargetLines(
            "Seek error occurred on Target at offset " + FormatThousands(position_) + "   (" + code + ")", failure.code,
            ".");
      case SinkFailure::Step::Write:
      case SinkFailure::Step::Flush:
        return EndWithTargetLines("Write Error occurred at offset " + FormatThousands(position_) + "   (" + code + ")",
                                  failure.code, "");
    }
  }

  void EndWithTargetLines(const std::string& firstLine, int code, const char* hintEnding) {
    log_.AddLogLine(firstLine);
    log_.AddLogLine("Cannot write to target, aborting...");
    // A pipe whose reader went away (velkora ... | head) is neither full nor
    // out of reach: the program that read it stopped.
    if (platform::IsReaderGoneError(code))
      log_.AddLogLine(kReaderGoneText);
    else if (targetEntry_.IsFile)
      log_.AddLogLine(std::string("Check that the target media has enough free space and is accessible") + hintEnding);
    abort_ = true;
  }

  CopyOutcome Finish() {
    // A stop counts only where the user can give one: between blocks. One
    // that arrives while the finished copy is being flushed cannot cancel it.
    const bool stopRequested = view_.StopRequested();
    // Only a whole copy closes its container: one that ended early must not
    // look whole.
    if (!abort_ && !stopRequested)
      if (const std::optional<SinkFailure> failure = target_.Complete()) EndOnTargetFailure(*failure);
    // The data is safe only once it is on the target: "Task complete." must
    // not be written while it still sits in a cache.
    if (!abort_)
      if (const std::optional<SinkFailure> failure = target_.Flush()) EndOnTargetFailure(*failure);
    CheckTargetKept();
    blockBuffer_ = {};
    recordBuffer_ = {};
    log_.AddLogLine("Average speed: " + view_.SpeedText());
    const std::string where =
        FormatThousands(position_) + "    LBA " +
        FormatThousands(RoundHalfEven(static_cast<double>(position_) / static_cast<double>(sectorSize_)));
    // A stop request must not outlive its job, or the next START would end at once.
    view_.ClearStopRequest();
    if (abort_) {
      log_.AddLogLine("Operation terminated at offset " + where);
      return CopyOutcome::Terminated;
    }
    if (stopRequested || stoppedWhileWriting_) {
      log_.AddLogLine("Operation cancelled at offset " + where);
      return CopyOutcome::Cancelled;
    }
    view_.SetProgress(100);
    log_.AddLogLine("Task complete.");
    return CopyOutcome::Completed;
  }

  // Whatever was written, a target that is gone holds none of it.
  void CheckTargetKept() {
    if (!targetKept_) return;
    const Status kept = targetKept_();
    if (kept) return;
    log_.AddLogLine(kept.Error().text);
    targetLost_ = true;
    abort_ = true;
  }

  bool stoppedWhileWriting_ = false;  // a write that waited for a pipe gave up on a stop
  BlockSource& source_;
  BlockSink& target_;
  const TDeviceTable& sourceEntry_;
  const TDeviceTable& targetEntry_;
  CopyView& view_;
  CopyLog& log_;
  platform::Clock& clock_;
  const std::function<bool()>& sourcePresent_;
  AreaRecorder* areas_;
  const std::function<Status()>& targetKept_;
  ProgressLabels labels_;
  bool sourceGone_ = false;

  platform::AlignedBuffer blockBuffer_;
  platform::AlignedBuffer recordBuffer_;
  int64_t totalSize_ = 0;
  int64_t sectorSize_ = 512;

  bool endsByItself_ = false;
  bool ended_ = false;
  bool holeBlock_ = false;              // the block in hand is a hole of the source, not in the buffer
  std::span<const uint8_t> lentBlock_;  // not empty: the block in hand, lent by the source
  // Why a sequential source ended early, said once its last bytes are written.
  std::string sourceEndLine_;
  int sourceError_ = 0;

  int64_t position_ = 0;
  int64_t blockSize_ = kInitialBlockSize;
  int64_t blockCounter_ = 0;
  std::optional<int64_t> checkpointTime_;
  bool abort_ = false;
  bool targetLost_ = false;
  int64_t unreadableSectors_ = 0;
  int64_t unreadableBytes_ = 0;
  // The unreadable runs of the block in hand: where in it, and how long.
  std::vector<std::pair<int64_t, int64_t>> unreadableRuns_;
};

}  // namespace

CopyJobResult RunCopyJob(const CopyEnds& ends, CopyJobContext& context) { return CopyJob(ends, context).Run(); }

}  // namespace velkora
