#include "copy/copy_job.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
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
        retries_(context.retries),
        inPlace_(context.targetInPlace),
        targetKept_(context.targetKept),
        labels_(view_, clock_, ByteProgress::Phase::Copying, "% complete", SectorSizeOf(ends.sourceEntry)) {}

  CopyJobResult Run() {
    SetUp();
    Walk();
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
    // A drive written in place takes whole sectors of its own; a file any bytes.
    targetSectorSize_ = targetEntry_.IsFile ? 1 : SectorSizeOf(targetEntry_);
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
    if (areas_) {
      const RescuePlan& plan = areas_->Plan();
      toDo_ = plan.BytesWith(kNotTried) + plan.BytesWith(kNotTrimmed) + plan.BytesWith(kNotScraped) +
              (retries_ > 0 ? plan.BytesWith(kBadSector) : 0);
    }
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
  bool ReachedTheEnd() const { return !endsByItself_ && position_ >= areaEnd_; }
  bool Going() const { return !abort_ && !ended_ && !view_.StopRequested(); }

  // Without a plan, or with one of a source whose size is not known, the
  // copy is one area from 0 to the end. With one, first the areas not yet
  // read (not tried, or left by another tool to trim or scrape), then, as
  // often as asked, the bad sectors again.
  void Walk() {
    if (!areas_ || areas_->Plan().Empty()) return WalkArea(0, totalSize_);
    // A target written in order (a compressed image, a container, a pipe,
    // or one hashed for the verification) takes each area once, in order:
    // no bad sector is read again into it.
    if (!InPasses()) return WalkPass("?*/", {0, kNotTried, 1});
    // As a rescue goes: what reads easily first, skipping ahead past a block
    // that fails and coming back for what was skipped; then the edges of the
    // failed blocks, sector by sector from either end; then what lies
    // between, sector by sector; then the bad sectors again, as asked.
    skipping_ = true;
    WalkPass("?", {0, kNotTried, 1});
    skipping_ = false;
    WalkPass("?", {0, kNotTried, 2});
    for (const PlanArea& area : areas_->Plan().AreasWith("*")) {
      if (!Going()) return;
      Trim(area);
    }
    for (const PlanArea& area : areas_->Plan().AreasWith("/")) {
      if (!Going()) return;
      areas_->Reach({area.position, kNotScraped, 1});
      ReadSectorBySector(area.position, area.End());
    }
    retrying_ = true;
    for (int retry = 1; retry <= retries_ && Going(); ++retry)
      for (const PlanArea& area : areas_->Plan().AreasWith("-")) {
        if (!Going()) return;
        areas_->Reach({area.position, kBadSector, retry});
        ReadSectorBySector(area.position, area.End());
      }
  }

  // Passes need a source that can be read anywhere and a target written in
  // place; a sequential end keeps the walk in order, salvaging as it goes.
  bool InPasses() const { return inPlace_ && !source_.Sequential() && !source_.SizesItsOwnBlocks(); }

  // The least the source reads, or fails to read, on its own.
  int64_t SourceSector() const { return std::max(sectorSize_, source_.Granularity()); }
  // What a sector read again goes to the target in: whole sectors of the
  // source, and of the target too (a drive with larger sectors than the
  // source's takes nothing less), at offsets that are multiples of it.
  int64_t Piece() const { return std::min(std::lcm(SourceSector(), targetSectorSize_), kLargestBlockSize); }
  int64_t PieceStart(int64_t offset) const { return offset / Piece() * Piece(); }
  // Where the piece that holds `offset` ends, within an area that ends at `end`.
  int64_t PieceEnd(int64_t offset, int64_t end) const { return std::min(end, PieceStart(offset) + Piece()); }

  // A failed block's sectors from its start until one fails, and from its
  // end back until one fails; what lies between is left to scraping.
  void Trim(const PlanArea& area) {
    areas_->Reach({area.position, kNotTrimmed, 1});
    int64_t from = area.position;
    int64_t to = area.End();
    while (from < to && Going()) {
      const int64_t end = PieceEnd(from, to);
      const bool read = ReadSectorAt(from, end - from);
      from = end;
      if (!read) break;
    }
    while (to > from && Going()) {
      const int64_t start = std::max(from, PieceStart(to - 1));
      const bool read = ReadSectorAt(start, to - start);
      to = start;
      if (!read) break;
    }
    if (to > from && Going()) areas_->Settle(from, to - from, kNotScraped);
  }

  void ReadSectorBySector(int64_t from, int64_t to) {
    for (int64_t at = from; at < to && Going(); at = PieceEnd(at, to)) ReadSectorAt(at, PieceEnd(at, to) - at);
  }

  // One piece read a source sector at a time and written where it belongs,
  // whole: the bytes of each sector, or zeros for one that cannot be read,
  // which the plan then calls bad; the sectors beside it that read are kept.
  // Returns whether every sector read.
  bool ReadSectorAt(int64_t at, int64_t length) {
    position_ = at;
    blockSize_ = length;
    labels_.ShowReaching(at + length, Fraction(at + length));
    view_.PumpEvents();
    unreadableRuns_.clear();
    for (int64_t sector = at; sector < at + length;) {
      const int64_t end = std::min(at + length, (sector / SourceSector() + 1) * SourceSector());
      if (!ReadOneSector(sector, end - sector)) return false;
      sector = end;
    }
    if (const std::optional<SinkFailure> failure = target_.Write(at, BlockSpan().first(Size(length)), RecordSpan())) {
      EndOnTargetFailure(*failure);
      return false;
    }
    const bool whole = unreadableRuns_.empty();
    RecordAreas();
    unreadableRuns_.clear();
    AddDone(length);
    SaveMapWhenDue();
    return whole;
  }

  // One sector of the piece in hand, into its place in the buffer. Returns
  // false when the source has gone.
  bool ReadOneSector(int64_t at, int64_t length) {
    const int64_t into = at - position_;
    const SourceRead read = ReadSource(at, length, BlockSpan().subspan(Size(into)));
    const bool whole = read.bytes == length || (read.error == 0 && !read.seekFailed);
    if (!whole) {
      if (platform::IsSourceGoneError(read.error) || SourceHasGone()) {
        LogReadError(at, read.error);
        EndIfSourceGone(read.error);
        return false;
      }
      if (!lastPieceFailed_) LogReadError(at, read.error);
    }
    lastPieceFailed_ = !whole;
    if (read.bytes < length) std::memset(Block() + into + read.bytes, 0, Size(length - read.bytes));
    // A bad sector that fails again is not found anew.
    if (whole) return true;
    if (retrying_)
      AddUnreadableRun(into, length);
    else
      CountUnreadable(into, length);
    return true;
  }

  // A block that failed in the passes' first reading: what came before the
  // failure is written, the rest waits for trimming, and the walk skips
  // ahead, further after each block that fails in a row.
  void SetAsideFailedBlock(int64_t readBeforeFailure) {
    const int64_t good = std::max<int64_t>(PieceStart(position_ + readBeforeFailure) - position_, 0);
    if (good > 0) {
      if (const std::optional<SinkFailure> failure =
              target_.Write(position_, BlockSpan().first(Size(good)), RecordSpan())) {
        EndOnTargetFailure(*failure);
        return;
      }
      areas_->Settle(position_, good, kFinished);
      AddDone(good);
    }
    areas_->Settle(position_ + good, blockSize_ - good, kNotTrimmed);
    log_.AddDebugLine("Read error at offset " + FormatThousands(position_ + good) + ": left to trim");
    position_ += blockSize_;
    if (skipping_) {
      position_ = std::min(areaEnd_, position_ + skip_);
      skip_ = std::min(skip_ * 2, kLargestBlockSize);
    }
    SaveMapWhenDue();
  }

  void AddDone(int64_t bytes) {
    doneThisRun_ += bytes;
    labels_.ShowDone(doneThisRun_, toDo_, unreadableSectors_);
  }

  void WalkPass(std::string_view statuses, PlanPosition phase) {
    for (const PlanArea& area : areas_->Plan().AreasWith(statuses)) {
      if (!Going()) return;
      phase.position = area.position;
      areas_->Reach(phase);
      WalkArea(area.position, area.End());
    }
  }

  // Each area starts with the first block size and grows its own blocks.
  void WalkArea(int64_t start, int64_t end) {
    position_ = start;
    areaEnd_ = end;
    blockSize_ = kInitialBlockSize;
    blockCounter_ = 0;
    checkpointTime_.reset();
    while (Going() && !ReachedTheEnd()) Step();
  }

  void Step() {
    AdaptBlockSize();
    if (!endsByItself_ && position_ + blockSize_ > areaEnd_) blockSize_ = areaEnd_ - position_;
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
    if (areas_ && InPasses()) {
      skip_ = kInitialBlockSize;
      AddDone(blockSize_);
    } else {
      labels_.ShowDone(position_, SizeKnown() ? totalSize_ : kUnknownSize, unreadableSectors_);
    }
    SaveMapWhenDue();
  }

  // The map calls an area read only once the target's medium holds it: the
  // target is flushed first, and a map that cannot say the truth is not
  // written at all.
  void SaveMapWhenDue() {
    if (!areas_ || !areas_->DueForSaving()) return;
    if (const std::optional<SinkFailure> failure = target_.Flush()) return EndOnTargetFailure(*failure);
    areas_->Save(false);
  }

  // The block just written, as readable stretches and the unreadable runs
  // between them.
  void RecordAreas() {
    if (!areas_) return;
    int64_t at = 0;
    for (const auto& [start, length] : unreadableRuns_) {
      if (start > at) areas_->Settle(position_ + at, start - at, kFinished);
      areas_->Settle(position_ + start, length, kBadSector);
      at = start + length;
    }
    if (at < blockSize_) areas_->Settle(position_ + at, blockSize_ - at, kFinished);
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
  // Only a whole block may stay a hole: it goes to the sink as one. A
  // sector read again, in salvage or in a rescue's passes, is written from
  // the buffer, so a hole there must be zeros in it.
  SourceRead ReadSource(int64_t offset, int64_t length, std::span<uint8_t> into) {
    SourceRead read = source_.Read(offset, length, into, RecordSpan());
    if (read.hole) {
      std::memset(into.data(), 0, Size(read.bytes));
      read.hole = false;
    }
    return read;
  }

  SourceRead ReadWholeBlock() { return source_.Read(position_, blockSize_, BlockSpan(), RecordSpan()); }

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
    const SourceRead read = ReadWholeBlock();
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
    if (InPasses() && areas_) {
      SetAsideFailedBlock(read.bytes);
      return false;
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
    const int64_t piece = SourceSector();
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
    AddUnreadableRun(at, bytes);
  }

  void AddUnreadableRun(int64_t at, int64_t bytes) {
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
    // A container that decodes to nothing is no copy of anything, as an
    // empty stream is not.
    if (!abort_ && !stopRequested && endsByItself_ && ended_ && position_ == 0) {
      log_.AddLogLine("The source holds no data: there is nothing to copy");
      abort_ = true;
    }
    // Only a whole copy closes its container: one that ended early must not
    // look whole.
    if (!abort_ && !stopRequested)
      if (const std::optional<SinkFailure> failure = target_.Complete()) EndOnTargetFailure(*failure);
    // The data is safe only once it is on the target: "Task complete." must
    // not be written while it still sits in a cache.
    bool flushed = false;
    if (!abort_) {
      const std::optional<SinkFailure> failure = target_.Flush();
      if (failure) EndOnTargetFailure(*failure);
      flushed = !failure;
    } else if (areas_) {
      // The job ends anyway; the map may still call done what reached the medium.
      flushed = !target_.Flush();
    }
    CheckTargetKept();
    if (areas_ && flushed) areas_->Save(!abort_ && !stopRequested && !stoppedWhileWriting_);
    blockBuffer_ = {};
    recordBuffer_ = {};
    log_.AddLogLine("Average speed: " + labels_.AverageSpeed());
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
  int retries_;
  bool inPlace_;
  bool skipping_ = false;
  bool retrying_ = false;
  int64_t skip_ = kInitialBlockSize;  // how far the first pass skips after a failed block
  bool lastPieceFailed_ = false;      // one line for each run of bad sectors
  int64_t doneThisRun_ = 0;
  int64_t toDo_ = kUnknownSize;  // what the plan left to read when the job began
  const std::function<Status()>& targetKept_;
  ProgressLabels labels_;
  bool sourceGone_ = false;

  platform::AlignedBuffer blockBuffer_;
  platform::AlignedBuffer recordBuffer_;
  int64_t totalSize_ = 0;
  int64_t sectorSize_ = 512;  // the source's: unreadable sectors and LBAs are counted in it
  int64_t targetSectorSize_ = 1;

  bool endsByItself_ = false;
  bool ended_ = false;
  bool holeBlock_ = false;              // the block in hand is a hole of the source, not in the buffer
  std::span<const uint8_t> lentBlock_;  // not empty: the block in hand, lent by the source
  // Why a sequential source ended early, said once its last bytes are written.
  std::string sourceEndLine_;
  int sourceError_ = 0;

  int64_t position_ = 0;
  int64_t areaEnd_ = 0;  // where the area being walked ends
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
