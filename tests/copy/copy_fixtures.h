#pragma once
// What the copy-job tests put around the engine: a view that records, a clock
// the test moves, and an I/O layer that fails where the test says.
#include <functional>
#include <string>
#include <vector>

#include "common/copy_view.h"
#include "copy/copy_job.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "test_support.h"

namespace velkora::testing {

class ManualClock final : public platform::Clock {
 public:
  int64_t NowMilliseconds() override { return now; }
  int64_t now = 0;
};

// Records everything the job shows. Log lines are kept without their
// timestamp; onPump runs at every pump, which the job does once per step.
class RecordingView final : public CopyView {
 public:
  void AppendLogLine(const std::string& line) override;
  void SetProgress(int percent) override { progress = percent; }
  void SetPercentText(const std::string& text) override { percentText = text; }
  void SetPositionText(const std::string& text) override { positionText = text; }
  void SetSpeedText(const std::string& text) override { speedText = text; }
  std::string SpeedText() const override { return speedText; }
  void PumpEvents() override;
  bool StopRequested() const override { return stopRequest; }
  void ClearStopRequest() override { stopRequest = false; }

  // Lines logged since the last call.
  std::vector<std::string> TakeLines();
  // The lines that start with a prefix.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;

  std::vector<std::string> lines;
  int progress = 0;
  std::string percentText, positionText, speedText;
  bool stopRequest = false;
  int pumps = 0;
  std::function<void(int pump)> onPump;
};

// Passes everything through to another endpoint, except what it is told to fail.
class FailingIo final : public platform::BlockIo {
 public:
  explicit FailingIo(platform::BlockIo& inner) : inner_(inner) {}

  // The read that would go past `bytes` read in all moves only up to there and fails with `code`.
  void FailReadsAfter(int64_t bytes, int code) { readBudget_ = bytes, readCode_ = code; }
  void FailWritesAfter(int64_t bytes, int code) { writeBudget_ = bytes, writeCode_ = code; }
  void FailSeeksTo(int64_t offset, int code) { seekFailOffset_ = offset, seekCode_ = code; }
  void FailFlush(int code) { flushCode_ = code; }
  // Runs inside the flush, before it reaches the endpoint: what happens
  // while a finished copy is being put on its medium.
  std::function<void()> onFlush;

  int64_t SeekAbsolute(int64_t offset) override;
  int64_t Read(void* buffer, int64_t n) override;
  int64_t Write(const void* buffer, int64_t n) override;
  bool Flush() override;
  bool Truncate(int64_t length) override;
  int LastError() const override { return lastError_; }
  int64_t TransferGranularity() const override { return inner_.TransferGranularity(); }

  int64_t BytesRead() const { return readUsed_; }
  int64_t BytesWritten() const { return writeUsed_; }
  int flushes = 0;

 private:
  int64_t Limited(int64_t n, int64_t& used, int64_t budget, int code, const std::function<int64_t(int64_t)>& move);

  platform::BlockIo& inner_;
  int64_t readBudget_ = -1, writeBudget_ = -1, readUsed_ = 0, writeUsed_ = 0;
  int readCode_ = 0, writeCode_ = 0, seekCode_ = 0, flushCode_ = 0;
  int64_t seekFailOffset_ = -1;
  int lastError_ = 0;
};

// Entries as the selection windows leave them; an image source as the probe
// describes it, raw or compressed.
TDeviceTable ProbedSource(const std::string& path);
TDeviceTable DriveEntry(const std::string& devicePath, int64_t lba, int64_t sectorSize);

struct JobRun {
  RecordingView view;
  ManualClock clock;
  CopyLog log{view};
  CopyJobContext context{view, log, clock};
  CopyJobResult lastResult;
  // Runs a job over the streams of the entries' kinds; a target file gets
  // the kind its name gives, as the workflow gives it.
  CopyOutcome Run(platform::BlockIo& source, platform::BlockIo& target, const TDeviceTable& sourceEntry,
                  const TDeviceTable& targetEntry);
};

// Opens an endpoint or fails the test.
std::unique_ptr<platform::FileHandle> OpenOrDie(const std::string& path, platform::Access access,
                                                platform::Creation creation);

}  // namespace velkora::testing
