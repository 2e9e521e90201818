/*
 * Runs copy jobs in surroundings the test controls. JobRun::Run opens a source and a sink over two
 * endpoints, which may be FailingIo wrappers, and passes them to RunCopyJob with a context whose
 * view records what is shown. FailingIo sets its own last error in each operation, to the planned
 * code or the inner endpoint's. The remaining functions prepare device entries and file handles.
 */
#include "copy_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "image/image_kinds.h"
#include "image/image_probe.h"

namespace velkora::testing {

void RecordingView::AppendLogLine(const std::string& line) {
  // Cuts at the first three blanks, the gap CopyLog puts after a timestamp; a line without them is
  // kept whole.
  const size_t gap = line.find("   ");
  lines.push_back(gap == std::string::npos ? line : line.substr(gap + 3));
}

void RecordingView::PumpEvents() {
  ++pumps;
  if (onPump) onPump(pumps);
}

std::vector<std::string> RecordingView::TakeLines() {
  std::vector<std::string> taken;
  taken.swap(lines);
  return taken;
}

std::vector<std::string> RecordingView::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

int64_t FailingIo::SeekAbsolute(int64_t offset) {
  // Fails before the inner endpoint is touched, so its position stays where it was.
  if (offset == seekFailOffset_) {
    lastError_ = seekCode_;
    return -1;
  }
  const int64_t result = inner_.SeekAbsolute(offset);
  lastError_ = inner_.LastError();
  return result;
}

int64_t FailingIo::Limited(int64_t n, int64_t& used, int64_t budget, int code,
                           const std::function<int64_t(int64_t)>& move) {
  // A negative budget means no limit. With budget 1000, 768 used and n = 512, 232 bytes move and
  // the code is set; later calls move nothing and fail again. Ending exactly on the budget
  // succeeds.
  const bool fails = budget >= 0 && used + n > budget;
  const int64_t allowed = fails ? budget - used : n;
  const int64_t moved = allowed > 0 ? move(allowed) : 0;
  used += moved;
  lastError_ = fails ? code : inner_.LastError();
  return moved;
}

int64_t FailingIo::Read(void* buffer, int64_t n) {
  return Limited(n, readUsed_, readBudget_, readCode_, [&](int64_t count) { return inner_.Read(buffer, count); });
}

int64_t FailingIo::Write(const void* buffer, int64_t n) {
  return Limited(n, writeUsed_, writeBudget_, writeCode_, [&](int64_t count) { return inner_.Write(buffer, count); });
}

bool FailingIo::Flush() {
  // Counted and announced before the planned failure, so a flush that fails still runs onFlush.
  ++flushes;
  if (onFlush) onFlush();
  if (flushCode_ != 0) {
    lastError_ = flushCode_;
    return false;
  }
  const bool flushed = inner_.Flush();
  lastError_ = inner_.LastError();
  return flushed;
}

bool FailingIo::Truncate(int64_t length) {
  const bool truncated = inner_.Truncate(length);
  lastError_ = inner_.LastError();
  return truncated;
}

CopyOutcome JobRun::Run(platform::BlockIo& source, platform::BlockIo& target, const TDeviceTable& sourceEntry,
                        const TDeviceTable& targetEntry) {
  TDeviceTable targetOfKind = targetEntry;
  // Set on a copy, which both the sink and the job receive, so they agree on the kind.
  if (targetOfKind.IsFile) targetOfKind.Kind = TargetKindOfName(targetOfKind.FilePath);
  const std::unique_ptr<BlockSource> reader = OpenBlockSource(sourceEntry, source);
  const std::unique_ptr<BlockSink> writer = OpenBlockSink(targetOfKind, target);
  lastResult = RunCopyJob({*reader, *writer, sourceEntry, targetOfKind}, context);
  return lastResult.outcome;
}

TDeviceTable ProbedSource(const std::string& path) {
  Result<ProbedImage> probed = ProbeImage(path);
  EXPECT_TRUE(probed) << path;
  // EXPECT lets the test go on after a failed probe, so it gets a default entry.
  return probed ? probed->entry : TDeviceTable{};
}

TDeviceTable DriveEntry(const std::string& devicePath, int64_t lba, int64_t sectorSize) {
  TDeviceTable entry;
  entry.DevicePath = devicePath;
  entry.IdentifyData.Model = "Test Drive";
  entry.IdentifyData.LBA = lba;
  entry.IdentifyData.SectorSize = sectorSize;
  return entry;
}

std::unique_ptr<platform::FileHandle> OpenOrDie(const std::string& path, platform::Access access,
                                                platform::Creation creation) {
  platform::OpenResult opened = platform::OpenFile(path, access, creation);
  EXPECT_TRUE(opened.handle) << path << ": error " << opened.error;
  // The move is needed because a member of a local is not moved implicitly, and a unique_ptr
  // cannot be copied.
  return std::move(opened.handle);
}
}  // namespace velkora::testing
