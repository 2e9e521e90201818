// Fuzz target for compressed images as copy sources: any bytes as an ".imgc"
// file, probed as the source window probes it, then copied by the copy job
// itself (header skipped, records read into the job's own buffers, each
// block encoded again for a "null.imgc" target). Whatever the bytes, the job
// must end completed or terminated, with its last line saying which, and
// the sanitizers must find nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "copy/copy_job.h"
#include "image/image_probe.h"
#include "platform/file_io.h"

namespace {

using namespace velkora;

// The bytes a copy of one input may stand for at most, so that a header
// promising terabytes of zero records costs no more than a few blocks.
constexpr int64_t kLargestCopy = int64_t{4} << 20;

class QuietView final : public CopyView {
 public:
  void AppendLogLine(const std::string& line) override { lastLine = line; }
  void SetProgress(int) override {}
  void SetPercentText(const std::string&) override {}
  void SetPositionText(const std::string&) override {}
  void SetSpeedText(const std::string&) override {}
  std::string SpeedText() const override { return {}; }
  void PumpEvents() override {}
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  std::string lastLine;
};

class StillClock final : public platform::Clock {
 public:
  int64_t NowMilliseconds() override { return 0; }
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_compressed_source: %s\n", what.c_str());
  std::abort();
}

const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velkora-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("no temporary folder");
    std::atexit([] { std::filesystem::remove_all(WorkDir()); });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) Fail("cannot write the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sourcePath = (WorkDir() / "input.imgc").string();
  const std::string targetPath = (WorkDir() / "null.imgc").string();
  WriteInput(sourcePath, data, size);
  std::filesystem::remove(targetPath);

  TDeviceTable sourceEntry;
  if (!ProbeImageFile(sourcePath, sourceEntry)) return 0;
  if (!sourceEntry.IsCompressed || sourceEntry.FileSize <= 0) Fail("probe accepted an image that describes no copy");
  sourceEntry.FileSize = std::min(sourceEntry.FileSize, kLargestCopy);

  auto source = platform::OpenFile(sourcePath, platform::Access::Read, platform::Creation::OpenExisting);
  auto target = platform::OpenFile(targetPath, platform::Access::Write, platform::Creation::CreateNew);
  if (!source.handle || !target.handle) Fail("cannot open the endpoints");
  QuietView view;
  CopyLog log(view);
  StillClock clock;
  CopyJobContext context{view, log, clock};
  const CopyOutcome outcome =
      RunCopyJob(*source.handle, *target.handle, sourceEntry, TargetFileEntry(targetPath), context);

  const bool completed = outcome == CopyOutcome::Completed && view.lastLine.ends_with("   Task complete.");
  const bool terminated = outcome == CopyOutcome::Terminated &&
                          view.lastLine.find("   Operation terminated at offset ") != std::string::npos;
  if (!completed && !terminated) Fail("the job ended with: " + view.lastLine);
  if (std::filesystem::file_size(targetPath) != kImageHeaderSize) Fail("the discard target holds more than a header");
  return 0;
}
