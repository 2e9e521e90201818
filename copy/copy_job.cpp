#include "copy/copy_job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "image/compressed_image.h"
#include "image/image_names.h"
#include "platform/aligned_buffer.h"
#include "platform/errors.h"
#include "platform/locale_text.h"

namespace velkora {

int64_t SeekAbsolute(platform::BlockIo& handle, int64_t offset) { return handle.SeekAbsolute(offset); }

namespace {

constexpr int64_t kCheckpointSteps = 10;
constexpr int64_t kFastCheckpointMs = 1000;

// Ties go to the even neighbour, as the display has always rounded.
int64_t RoundHalfEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

class CopyJob {
 public:
  CopyJob(platform::BlockIo& source, platform::BlockIo& target, const TDeviceTable& sourceEntry,
          const TDeviceTable& targetEntry, CopyJobContext& context)
      : source_(source),
        target_(target),
        sourceEntry_(sourceEntry),
        targetEntry_(targetEntry),
        view_(context.view),
        log_(context.log),
        clock_(context.clock),
        sourcePresent_(context.sourcePresent) {}

  CopyJobResult Run() {
    SetUp();
    while (!abort_ && position_ < totalSize_ && !view_.StopRequested()) Step();
    return {Finish(), unreadableSectors_, unreadableBytes_, targetHoldsData_};
  }

 private:
  void SetUp() {
    blockBuffer_ = platform::AlignedBuffer::Allocate(kLargestBlockSize);
    recordBuffer_ = platform::AlignedBuffer::Allocate(kRecordBufferSize);
    view_.PumpEvents();
    DeriveEndpointValues();
    if (!blockBuffer_ || !recordBuffer_) {
      log_.AddLogLine("Not enough memory for the copy buffers, aborting...");
      abort_ = true;
      return;
    }
    // A discard target is no file at all: nothing is ever sent its way.
    if (targetEntry_.IsFile && !discardTarget_) StartTargetFileAfresh();
    if (!abort_ && targetCompressed_ && !discardTarget_) WriteHeaderOfCompressedTarget();
    if (!abort_ && sourceCompressed_) SkipHeaderOfCompressedSource();
    startTime_ = clock_.NowMilliseconds();
  }

  void DeriveEndpointValues() {
    const TIdentifyDeviceData& id = sourceEntry_.IdentifyData;
    totalSize_ = sourceEntry_.IsFile ? sourceEntry_.FileSize : id.LBA * id.SectorSize;
    // Only used to show sector numbers; a damaged header must not divide by 0.
    sectorSize_ = id.SectorSize > 0 ? id.SectorSize : 512;
    sourceCompressed_ = sourceEntry_.IsFile && sourceEntry_.IsCompressed;
    targetCompressed_ = targetEntry_.IsFile && IsCompressedImageName(targetEntry_.FilePath);
    discardTarget_ = targetEntry_.IsFile && IsDiscardTargetName(targetEntry_.FilePath);
  }

  // The target file was created for this pair, so it holds only what an
  // earlier START wrote. Each job starts it anew: the file then holds exactly
  // the last job, and a compressed image is never a second header and a
  // second run of records behind the first, which no reader could use.
  void StartTargetFileAfresh() {
    if (!target_.Truncate(0) || SeekAbsolute(target_, 0) != 0)
      EndOnTargetFailure("Write Error:  " + std::to_string(target_.LastError()), "");
  }

  void WriteHeaderOfCompressedTarget() {
    const int code = WriteImageHeader(target_, sourceEntry_);
    if (code != 0) {
      CutBackToWholeRecords();
      EndOnTargetFailure("Write Error:  " + std::to_string(code), "");
      return;
    }
    wholeRecordsEnd_ = kImageHeaderSize;
  }

  // A record cut short by a full medium would read back as damage; without
  // it the image reads back like one whose copy was cancelled there.
  void CutBackToWholeRecords() { target_.Truncate(wholeRecordsEnd_); }

  void SkipHeaderOfCompressedSource() {
    if (SeekAbsolute(source_, kImageHeaderSize) == kImageHeaderSize) return;
    log_.AddLogLine("Seek error occurred on Source at offset 0: " + std::to_string(source_.LastError()));
    log_.AddLogLine("Aborting...");
    abort_ = true;
  }

  void Step() {
    AdaptBlockSize();
    if (position_ + blockSize_ > totalSize_) blockSize_ = totalSize_ - position_;
    ShowProgress();
    view_.PumpEvents();
    if (!(sourceCompressed_ ? ReadCompressedBlock() : ReadRawBlock())) return;
    // A discard target still costs what its kind costs: "null.imgc" encodes
    // every block, so it measures imaging, not just reading.
    const std::span<const uint8_t> prepared = PrepareBlock();
    if (!discardTarget_ && !WritePreparedBlock(prepared)) return;
    position_ += blockSize_;
    ShowSpeed();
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

  void ShowProgress() {
    const int64_t reached = position_ + blockSize_;
    const int64_t percent = RoundHalfEven(static_cast<double>(reached) / static_cast<double>(totalSize_) * 100.0);
    view_.SetProgress(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
    view_.SetPercentText(std::to_string(std::min<int64_t>(percent, 100)) + "% complete");
    const int64_t sector = RoundHalfEven(static_cast<double>(reached) / static_cast<double>(sectorSize_));
    view_.SetPositionText("Current sector: " + FormatThousands(sector));
  }

  void ShowSpeed() {
    const int64_t elapsed = std::max<int64_t>(clock_.NowMilliseconds() - startTime_, 0);
    if (elapsed <= 0) return;
    const double megabytesPerSecond = static_cast<double>(position_) / static_cast<double>(elapsed) / 1000.0;
    view_.SetSpeedText(FormatDecimal(megabytesPerSecond, std::chars_format::fixed, 1, platform::DecimalSeparator()) +
                       " MB/s");
  }

  uint8_t* Block() { return blockBuffer_.data(); }
  std::span<uint8_t> BlockSpan() { return {blockBuffer_.data(), blockBuffer_.size()}; }
  std::span<uint8_t> RecordSpan() { return {recordBuffer_.data(), recordBuffer_.size()}; }

  // Returns false when the job must end.
  bool ReadRawBlock() {
    if (SeekAbsolute(source_, position_) != position_) {
      std::memset(Block(), 0, static_cast<size_t>(blockSize_));
      const int code = source_.LastError();
      CountUnreadable(blockSize_);
      log_.AddLogLine("Seek error occurred on Source at offset " + FormatThousands(position_) + "   (" +
                      std::to_string(code) + ")");
      return !EndIfSourceGone(code);
    }
    const int64_t got = source_.Read(Block(), blockSize_);
    if (got == blockSize_) return true;
    const int code = source_.LastError();
    if (code == 0) {
      // The data ended early: keep what came, the rest reads as zeros.
      std::memset(Block() + got, 0, static_cast<size_t>(blockSize_ - got));
      return true;
    }
    if (platform::IsSourceGoneError(code) || SourceHasGone()) {
      std::memset(Block(), 0, static_cast<size_t>(blockSize_));
      LogReadError(position_, code);
      return !EndIfSourceGone(code);
    }
    return RereadInSectors(got);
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
    const int64_t piece = std::max(sectorSize_, source_.TransferGranularity());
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
        std::memset(Block() + at, 0, static_cast<size_t>(blockSize_ - at));
        LogReadError(position_ + at, code);
        return !EndIfSourceGone(code);
      }
      CountUnreadable(length);
      if (runStart == kNoRun) {
        runStart = at;
        runCode = code;
      }
    }
    closeRun();
    return true;
  }

  void CountUnreadable(int64_t bytes) {
    unreadableBytes_ += bytes;
    unreadableSectors_ += (bytes + sectorSize_ - 1) / sectorSize_;
  }

  // Reads one piece of the current block into place; 0 when it came (or the
  // data ended, which leaves zeros), else the error code with zeros in place.
  int ReadPiece(int64_t at, int64_t length) {
    uint8_t* destination = Block() + at;
    const int64_t offset = position_ + at;
    int64_t got = 0;
    int code = 0;
    if (SeekAbsolute(source_, offset) != offset) {
      code = source_.LastError();
    } else {
      got = source_.Read(destination, length);
      if (got < length) code = source_.LastError();
    }
    if (got < length) std::memset(destination + got, 0, static_cast<size_t>(length - got));
    return code;
  }

  bool ReadCompressedBlock() {
    const RecordRead record = ReadImageRecord(source_, BlockSpan(), RecordSpan());
    switch (record.outcome) {
      case RecordOutcome::Block:
        blockSize_ = record.blockSize;
        // No writer makes a record that runs past the size its header gives.
        if (blockSize_ <= totalSize_ - position_) return true;
        log_.AddLogLine("Compressed source file is corrupted, aborting.");
        break;
      case RecordOutcome::EndOfImage: log_.AddLogLine("End of source image file; operation complete."); break;
      case RecordOutcome::ShortRecord:
      case RecordOutcome::DamagedRecord: log_.AddLogLine("Compressed source file is corrupted, aborting."); break;
      case RecordOutcome::UnrecognisedTag:
        log_.AddLogLine("Unable to decompress block header data. Source file is corrupted, aborting.");
        break;
      case RecordOutcome::BadBlock:
        log_.AddLogLine("Unable to decompress data. Source file is corrupted, aborting.");
        break;
    }
    abort_ = true;
    return false;
  }

  // The bytes this step writes: the block, or for a compressed target its record.
  std::span<const uint8_t> PrepareBlock() {
    const std::span<const uint8_t> block = BlockSpan().first(static_cast<size_t>(blockSize_));
    if (!targetCompressed_) return block;
    return RecordSpan().first(static_cast<size_t>(EncodeImageRecord(block, RecordSpan())));
  }

  // A raw target is written at the block's offset; a compressed one strictly
  // in sequence, without a seek.
  bool WritePreparedBlock(std::span<const uint8_t> prepared) {
    if (!targetCompressed_ && SeekAbsolute(target_, position_) != position_) {
      LogTargetSeekError(target_.LastError());
      return false;
    }
    const auto length = static_cast<int64_t>(prepared.size());
    const int64_t written = target_.Write(prepared.data(), length);
    if (written == length) {
      targetHoldsData_ = true;
      wholeRecordsEnd_ += length;
      return true;
    }
    const int code = target_.LastError();
    if (targetCompressed_) {
      CutBackToWholeRecords();
    } else if (written > 0) {
      targetHoldsData_ = true;
    }
    LogWriteError(position_, code);
    return false;
  }

  void LogTargetSeekError(int code) {
    EndOnTargetFailure(
        "Seek error occurred on Target at offset " + FormatThousands(position_) + "   (" + std::to_string(code) + ")",
        ".");
  }

  void LogWriteError(int64_t offset, int code) {
    EndOnTargetFailure(
        "Write Error occurred at offset " + FormatThousands(offset) + "   (" + std::to_string(code) + ")", "");
  }

  // Only the seek failure's hint ends with a full stop.
  void EndOnTargetFailure(const std::string& firstLine, const char* hintEnding) {
    log_.AddLogLine(firstLine);
    log_.AddLogLine("Cannot write to target, aborting...");
    if (targetEntry_.IsFile)
      log_.AddLogLine(std::string("Check that the target media has enough free space and is accessible") + hintEnding);
    abort_ = true;
  }

  // The data is safe only once it is on the target: "Task complete." must not
  // be written while it still sits in a cache.
  void FlushTarget() {
    if (!discardTarget_ && !target_.Flush()) LogWriteError(position_, target_.LastError());
  }

  CopyOutcome Finish() {
    // A stop counts only where the user can give one: between blocks. One
    // that arrives while the finished copy is being flushed cannot cancel it.
    const bool stopRequested = view_.StopRequested();
    if (!abort_) FlushTarget();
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
    if (stopRequested) {
      log_.AddLogLine("Operation cancelled at offset " + where);
      return CopyOutcome::Cancelled;
    }
    view_.SetProgress(100);
    log_.AddLogLine("Task complete.");
    return CopyOutcome::Completed;
  }

  platform::BlockIo& source_;
  platform::BlockIo& target_;
  const TDeviceTable& sourceEntry_;
  const TDeviceTable& targetEntry_;
  CopyView& view_;
  CopyLog& log_;
  platform::Clock& clock_;
  const std::function<bool()>& sourcePresent_;
  bool sourceGone_ = false;

  platform::AlignedBuffer blockBuffer_;
  platform::AlignedBuffer recordBuffer_;
  int64_t totalSize_ = 0;
  int64_t sectorSize_ = 512;
  bool sourceCompressed_ = false;
  bool targetCompressed_ = false;
  bool discardTarget_ = false;

  int64_t position_ = 0;
  int64_t blockSize_ = kInitialBlockSize;
  int64_t blockCounter_ = 0;
  std::optional<int64_t> checkpointTime_;
  int64_t startTime_ = 0;
  bool abort_ = false;
  bool targetHoldsData_ = false;
  int64_t wholeRecordsEnd_ = 0;  // where the last whole record of a compressed target ends
  int64_t unreadableSectors_ = 0;
  int64_t unreadableBytes_ = 0;
};

}  // namespace

CopyJobResult RunCopyJob(platform::BlockIo& source, platform::BlockIo& target, const TDeviceTable& sourceEntry,
                         const TDeviceTable& targetEntry, CopyJobContext& context) {
  return CopyJob(source, target, sourceEntry, targetEntry, context).Run();
}

}  // namespace velkora
