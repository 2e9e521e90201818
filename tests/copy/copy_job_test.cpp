// The copy job on real files, with a clock and failures the test controls.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy/copy_job.h"
#include "copy_fixtures.h"
#include "image/compressed_image.h"
#include "image/decoding_source.h"
#include "image/image_names.h"
#include "image/raw_image.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using platform::Access;
using platform::Creation;

// A source file of pattern bytes and a new target file beside it.
struct FilePair {
  // The entries are made last, once both files exist on disk. CreateNew needs a target name not
  // yet in the fresh directory. The name matters beyond that: tests pick a discard target or a
  // compressed image by passing names such as "NULL.img" or "target.imgc".
  explicit FilePair(uint64_t size, const std::string& targetName = "target.img") {
    EXPECT_TRUE(WritePatternFile(dir.File("source.img"), size));
    source = OpenOrDie(dir.File("source.img"), Access::Read, Creation::OpenExisting);
    target = OpenOrDie(dir.File(targetName), Access::Write, Creation::CreateNew);
    sourceEntry = ProbedSource(dir.File("source.img"));
    targetEntry = TargetFileEntry(dir.File(targetName));
  }
  // Both readers go through the path and not through the open handles, so a test can compare
  // contents without moving the position of a handle the job uses.
  std::vector<uint8_t> SourceBytes() const { return ReadFileBytes(sourceEntry.FilePath); }
  std::vector<uint8_t> TargetBytes() const { return ReadFileBytes(targetEntry.FilePath); }

  // Declared first, so it is destroyed last: both handles are closed before the directory object
  // goes.
  TempDir dir;
  std::unique_ptr<platform::FileHandle> source, target;
  TDeviceTable sourceEntry, targetEntry;
};

// A sparse source of the given size: cheap to make, reads as zeros.
std::string SparseFile(const TempDir& dir, int64_t size) {
  const std::string path = dir.File("sparse.img");
  // resize_file works only on an existing file, so an empty one is written first.
  WriteFileBytes(path, {});
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
  return path;
}

// Moves the test clock forward on each pump, which is how a step gets a duration here; without
// this hook the clock stands still. It replaces any earlier onPump hook and keeps a reference to
// `run`, so `run` must outlive the job.
void EveryStepTakes(JobRun& run, int64_t milliseconds) {
  run.view.onPump = [&run, milliseconds](int) { run.clock.now += milliseconds; };
}

// The count is clamped to the number of lines, so asking for more than there are returns them all
// instead of starting before the beginning.
std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t count) {
  return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

// Steps of 10 ms make ten steps last 100 ms, far below the one second limit, so the block doubles
// at each chance until it reaches the cap. The cap shows in the log: the last two "New block size"
// lines both say 33,554,432, one for the ninth doubling and one for the next check, which could
// not grow it further.
TEST(CopyJob, BlockGrowsByNineDoublingsToTheCapWhenTenStepsTakeUnderASecond) {
  // 19 steps of 64 KiB, ten of each size from 128 KiB to 16 MiB, then 32 MiB
  // blocks from step 100 to step 110.
  constexpr int64_t kGrowth = 19 * 65536 + 10 * (33554432 - 131072);
  // Eleven blocks of 32 MiB are steps 100 to 110, so the whole job takes 19 + 80 + 11 = 110 steps.
  // The total must match the growth pattern exactly, or the pump count checked below would differ.
  constexpr int64_t kTotal = kGrowth + 11 * int64_t{33554432};
  TempDir dir;
  const std::string sourcePath = SparseFile(dir, kTotal);
  auto source = OpenOrDie(sourcePath, Access::Read, Creation::OpenExisting);
  // The name null.img makes this a discard target, so the roughly 670 MiB of the source are never
  // stored.
  auto target = OpenOrDie(dir.File("null.img"), Access::Write, Creation::CreateNew);
  JobRun run;
  run.log.SetDebug(true);
  EveryStepTakes(run, 10);

  ASSERT_EQ(run.Run(*source, *target, ProbedSource(sourcePath), TargetFileEntry(dir.File("null.img"))),
            CopyOutcome::Completed);

  EXPECT_EQ(
      run.view.LinesStartingWith("New block size: "),
      (std::vector<std::string>{"New block size: 131,072", "New block size: 262,144", "New block size: 524,288",
                                "New block size: 1,048,576", "New block size: 2,097,152", "New block size: 4,194,304",
                                "New block size: 8,388,608", "New block size: 16,777,216", "New block size: 33,554,432",
                                "New block size: 33,554,432"}));
  // The view is pumped once before the first step and then once for each step, hence the 1. Other
  // tests here rely on the same count to hit a chosen step.
  EXPECT_EQ(run.view.pumps, 1 + 110);
  EXPECT_EQ(std::filesystem::file_size(dir.File("null.img")), 0u);
}

TEST(CopyJob, TenStepsOfExactlyOneSecondDoNotDoubleTheBlock) {
  // At 100 ms ten steps take exactly 1000 ms, which is not under a second, so all 40 blocks stay
  // at 64 KiB. At 99 ms they take 990 ms: 19 steps of 64 KiB and ten of 128 KiB cover 39 of the 40
  // units, and the last unit is read after the second doubling.
  for (const auto& [stepMs, doublings] : {std::pair{100, 0}, std::pair{99, 2}}) {
    FilePair files(40 * 65536);
    JobRun run;
    run.log.SetDebug(true);
    EveryStepTakes(run, stepMs);
    ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
    EXPECT_EQ(run.view.LinesStartingWith("New block size: ").size(), static_cast<size_t>(doublings)) << stepMs;
    EXPECT_EQ(files.TargetBytes(), files.SourceBytes());
  }
}

TEST(CopyJob, CopiesExactlyTheSourceWithAShorterLastBlock) {
  struct Case {
    int64_t size;
    int steps;
    const char* lastPosition;
  };
  // The expected sector is the size divided by 512 and rounded to the nearest whole number: 1000
  // bytes give 1.95 and show 2, 65537 give 128.002 and show 128, 200000 give 390.6 and show 391.
  // The steps are the size divided by 65536, rounded up, so a single byte past a block costs a
  // second step.
  for (const Case& c : {Case{1000, 1, "Current sector: 2"}, Case{65536, 1, "Current sector: 128"},
                        Case{65537, 2, "Current sector: 128"}, Case{200000, 4, "Current sector: 391"}}) {
    FilePair files(static_cast<uint64_t>(c.size));
    JobRun run;
    EveryStepTakes(run, 100);
    ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
    EXPECT_EQ(files.TargetBytes(), files.SourceBytes()) << c.size;
    EXPECT_EQ(run.view.pumps, 1 + c.steps) << c.size;
    EXPECT_EQ(run.view.progress, 100);
    EXPECT_EQ(run.view.percentText, "100% complete");
    EXPECT_EQ(run.view.positionText, c.lastPosition) << c.size;
    EXPECT_EQ(run.view.lines.back(), "Task complete.");
  }
}

TEST(CopyJob, ShowsTheAverageSpeedOverTheWholeJob) {
  FilePair files(40 * 65536);
  JobRun run;
  EveryStepTakes(run, 100);  // 2,621,440 bytes in 4000 ms
  run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry);
  // 2,621,440 bytes in 4 seconds are 655,360 bytes a second, shown as 0.7 with a megabyte of
  // 1,000,000 bytes; with 1,048,576 it would be 0.6. The view is pumped 41 times, but only 40
  // pumps count as time: 4100 ms would also give 0.6.
  EXPECT_EQ(Tail(run.view.lines, 2), (std::vector<std::string>{"Average speed: 0.7 MB/s", "Task complete."}));
}

TEST(CopyJob, DiscardTargetReadsTheWholeSourceAndWritesNothing) {
  // The capitals are deliberate input: a discard target is recognised whatever the case of its
  // name, as null.img and Null.imgc in other tests also show.
  FilePair files(300000, "NULL.img");
  // No failure is arranged, so the wrapper serves only to count the bytes that pass through it.
  FailingIo countingSource(*files.source);
  JobRun run;
  ASSERT_EQ(run.Run(countingSource, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
  EXPECT_EQ(countingSource.BytesRead(), 300000);
  EXPECT_TRUE(files.TargetBytes().empty());
}

TEST(CopyJob, SourceThatEndsEarlyKeepsTheBytesItHadAndZeroFillsTheRest) {
  FilePair files(70000);
  // The second block starts at 65,536 and finds 4,464 real bytes where 34,464 are expected. The
  // missing 30,000 become zeros, and a short read at the end of the file is not logged as a read
  // error.
  files.sourceEntry.FileSize = 100000;  // the file shrank after it was probed
  JobRun run;
  ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
  std::vector<uint8_t> expected = files.SourceBytes();
  expected.resize(100000, 0);
  EXPECT_EQ(files.TargetBytes(), expected);
  EXPECT_TRUE(run.view.LinesStartingWith("Read Error").empty());
}

struct SourceFailure {
  const char* name;
  // Sets up the failure on a wrapper that the test has just made around the real source, so each
  // case starts from a clean one.
  std::function<void(FailingIo&)> arrange;
  // Compared with as many of the last log lines as it holds; whatever was logged earlier is not
  // checked.
  std::vector<std::string> expectedTail;
  CopyOutcome outcome;
};

// The error code decides. EINVAL on a seek costs one block and the job goes on to complete, while
// ENODEV and ENXIO mean the device is gone and end it. The read case fails after 100,000 bytes,
// inside the second block, yet the offset reported is the start of that block, 65,536. The clock
// stands still, so the speed line has no figure after bytes were copied.
TEST(CopyJob, SourceFailuresAreZerosUnlessTheSourceHasGone) {
  const std::vector<SourceFailure> cases = {
      {"seek refused",
       [](FailingIo& io) { io.FailSeeksTo(65536, EINVAL); },
       {"Seek error occurred on Source at offset 65,536   (22)", "Average speed: ", "Task complete."},
       CopyOutcome::Completed},
      {"seek finds the device gone",
       [](FailingIo& io) { io.FailSeeksTo(65536, ENODEV); },
       {"Seek error occurred on Source at offset 65,536   (19)", "Source was unplugged, aborting...",
        "Average speed: ", "Operation terminated at offset 65,536    LBA 128"},
       CopyOutcome::Terminated},
      {"read finds the device gone",
       [](FailingIo& io) { io.FailReadsAfter(100000, ENXIO); },
       {"Read Error occurred at offset 65,536;  LBA 128   (No such device or address)",
        "Source was unplugged, aborting...", "Average speed: ", "Operation terminated at offset 65,536    LBA 128"},
       CopyOutcome::Terminated},
  };
  for (const SourceFailure& c : cases) {
    FilePair files(200000);
    FailingIo source(*files.source);
    c.arrange(source);
    JobRun run;
    EXPECT_EQ(run.Run(source, *files.target, files.sourceEntry, files.targetEntry), c.outcome) << c.name;
    EXPECT_EQ(Tail(run.view.lines, c.expectedTail.size()), c.expectedTail) << c.name;
  }
}

// The log is covered by the test above; this one checks the data. Only the second block, bytes
// 65,536 to 131,071, turns to zeros, and the blocks after it must still land at their own offsets.
TEST(CopyJob, SeekRefusedOnTheSourceWritesTheBlockAsZeros) {
  FilePair files(200000);
  FailingIo source(*files.source);
  source.FailSeeksTo(65536, EINVAL);
  JobRun run;
  run.Run(source, *files.target, files.sourceEntry, files.targetEntry);
  std::vector<uint8_t> expected = files.SourceBytes();
  std::fill(expected.begin() + 65536, expected.begin() + 131072, 0);
  EXPECT_EQ(files.TargetBytes(), expected);
}

struct TargetFailure {
  const char* name;
  // Chooses only what the job is told about the target. The handle beneath is a plain file in
  // either case.
  bool driveTarget;
  const char* targetName;
  std::function<void(FailingIo&)> arrange;
  std::vector<std::string> expectedTail;
};

// Offsets in the messages are positions in the source at the start of the failing block, not
// positions in the target file: a failed first image record is reported at offset 0 although 4096
// header bytes came before it. A failed flush comes after the last block, so it is reported at the
// full 200,000 bytes.
TEST(CopyJob, TargetFailuresEndTheJobAtTheFailingBlock) {
  // Expected for file targets only. The drive case goes straight from "Cannot write to target" to
  // the speed line, and a broken pipe gets its own text instead.
  const std::string fileHint = "Check that the target media has enough free space and is accessible";
  // Write limits count bytes sent to the target. 100,000 falls in the second raw block, 100 inside
  // the 4096-byte image header, and 4096 + 100 inside the first record. A header cut short with no
  // error code is reported as 28, the same as ENOSPC. When nothing was copied the speed is shown
  // as 0.0 MB/s; otherwise the figure is left out, since no time passes.
  const std::vector<TargetFailure> cases = {
      {"write runs out of space",
       false,
       "target.img",
       [](FailingIo& io) { io.FailWritesAfter(100000, ENOSPC); },
       {"Write Error occurred at offset 65,536   (28)", "Cannot write to target, aborting...", fileHint,
        "Average speed: ", "Operation terminated at offset 65,536    LBA 128"}},
      {"the program reading the output stopped",
       false,
       "target.img",
       [](FailingIo& io) { io.FailWritesAfter(100000, EPIPE); },
       {"Write Error occurred at offset 65,536   (32)", "Cannot write to target, aborting...", kReaderGoneText,
        "Average speed: ", "Operation terminated at offset 65,536    LBA 128"}},
      {"seek refused",
       false,
       "target.img",
       [](FailingIo& io) { io.FailSeeksTo(131072, EINVAL); },
       {"Seek error occurred on Target at offset 131,072   (22)", "Cannot write to target, aborting...", fileHint + ".",
        "Average speed: ", "Operation terminated at offset 131,072    LBA 256"}},
      {"drive refuses a write",
       true,
       "target.img",
       [](FailingIo& io) { io.FailWritesAfter(0, EIO); },
       {"Write Error occurred at offset 0   (5)", "Cannot write to target, aborting...", "Average speed: 0.0 MB/s",
        "Operation terminated at offset 0    LBA 0"}},
      {"flush fails",
       false,
       "target.img",
       [](FailingIo& io) { io.FailFlush(EIO); },
       {"Write Error occurred at offset 200,000   (5)", "Cannot write to target, aborting...", fileHint,
        "Average speed: ", "Operation terminated at offset 200,000    LBA 391"}},
      {"image header cannot be written",
       false,
       "target.imgc",
       [](FailingIo& io) { io.FailWritesAfter(100, ENOSPC); },
       {"Write Error:  28", "Cannot write to target, aborting...", fileHint, "Average speed: 0.0 MB/s",
        "Operation terminated at offset 0    LBA 0"}},
      {"image header written short without an error",
       false,
       "target.imgc",
       [](FailingIo& io) { io.FailWritesAfter(100, 0); },
       {"Write Error:  28", "Cannot write to target, aborting...", fileHint, "Average speed: 0.0 MB/s",
        "Operation terminated at offset 0    LBA 0"}},
      {"image record cannot be written",
       false,
       "target.imgc",
       [](FailingIo& io) { io.FailWritesAfter(4096 + 100, ENOSPC); },
       {"Write Error occurred at offset 0   (28)", "Cannot write to target, aborting...", fileHint,
        "Average speed: 0.0 MB/s", "Operation terminated at offset 0    LBA 0"}},
  };
  for (const TargetFailure& c : cases) {
    FilePair files(200000, c.targetName);
    FailingIo target(*files.target);
    c.arrange(target);
    // The drive entry spans 1000 sectors of 512 bytes, 512,000 bytes, so the 200,000 byte source
    // fits and the arranged write error is what ends the job.
    const TDeviceTable targetEntry = c.driveTarget ? DriveEntry("/dev/null", 1000, 512) : files.targetEntry;
    JobRun run;
    EXPECT_EQ(run.Run(*files.source, target, files.sourceEntry, targetEntry), CopyOutcome::Terminated) << c.name;
    EXPECT_EQ(Tail(run.view.lines, c.expectedTail.size()), c.expectedTail) << c.name;
  }
}

TEST(CopyJob, CompletesOnlyAfterTheTargetIsFlushed) {
  FilePair files(1000);
  FailingIo target(*files.target);
  JobRun run;
  // Checked on each pump, so a flush in the middle of the copy fails the test just as a missing
  // one at the end does.
  run.view.onPump = [&](int) { EXPECT_EQ(target.flushes, 0); };
  ASSERT_EQ(run.Run(*files.source, target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
  EXPECT_EQ(target.flushes, 1);
}

TEST(CopyJob, StopInTheLastStepCompletesTheBlockAndCancelsAtTheTotalSize) {
  FilePair files(1000000);  // 16 steps of 64 KiB, the last one shorter
  JobRun run;
  // Pump 1 comes before the first step, so pump 17 belongs to step 16, the last. By then the
  // request comes too late to save any work: the final block is still written, but the outcome is
  // Cancelled and not Completed.
  run.view.onPump = [&](int pump) { run.view.stopRequest = pump == 1 + 16; };
  ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Cancelled);
  EXPECT_EQ(run.view.lines.back(), "Operation cancelled at offset 1,000,000    LBA 1953");
  // The job has to take back the request it acted on, or the next run with the same view would
  // begin already stopped.
  EXPECT_FALSE(run.view.stopRequest);
  EXPECT_EQ(files.TargetBytes(), files.SourceBytes());
}

TEST(CopyJob, StopDuringAFailingStepEndsTerminatedAndLeavesNoStopBehind) {
  FilePair files(200000);
  FailingIo target(*files.target);
  // The first block uses up the 65,536 bytes exactly, so the second block is the one that fails.
  target.FailWritesAfter(65536, ENOSPC);
  JobRun run;
  // Pump 3 is step 2, the step whose write fails. The failure wins over the stop, so the outcome
  // is Terminated, and the request must still be cleared. Or-ing with the old value keeps the
  // request standing should further pumps follow.
  run.view.onPump = [&](int pump) { run.view.stopRequest = run.view.stopRequest || pump == 3; };
  ASSERT_EQ(run.Run(*files.source, target, files.sourceEntry, files.targetEntry), CopyOutcome::Terminated);
  EXPECT_EQ(run.view.lines.back(), "Operation terminated at offset 65,536    LBA 128");
  EXPECT_FALSE(run.view.stopRequest);
}

// Reads an image back through the job into a new raw file beside it.
struct ReadBack {
  CopyOutcome outcome;
  std::vector<std::string> lines;
  std::vector<uint8_t> bytes;
};

ReadBack ReadImageBack(const std::string& imagePath) {
  const std::string rawPath = imagePath + ".raw";
  // CreateNew refuses an existing file, so a raw file left from an earlier read of the same image
  // has to go first. Removing one that is not there does nothing.
  std::filesystem::remove(rawPath);
  auto source = OpenOrDie(imagePath, Access::Read, Creation::OpenExisting);
  auto target = OpenOrDie(rawPath, Access::Write, Creation::CreateNew);
  JobRun run;
  const CopyOutcome outcome = run.Run(*source, *target, ProbedSource(imagePath), TargetFileEntry(rawPath));
  return {outcome, run.view.lines, ReadFileBytes(rawPath)};
}

// What an image target holds, as bytes of the source.
std::vector<uint8_t> ContentsOf(const std::string& imagePath) {
  // A raw target can be compared byte for byte, but a compressed image has to be decoded first,
  // which is done by running the job on it.
  return IsCompressedImageName(imagePath) ? ReadImageBack(imagePath).bytes : ReadFileBytes(imagePath);
}

// Takes a copy, so the caller's bytes are untouched. A length beyond the input would pad with
// zeros, so callers pass one within it.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

TEST(CompressedImage, ReadsBackAsTheSourceItWasMadeFrom) {
  struct Case {
    uint64_t size;
    std::vector<std::string> readBackTail;
  };
  const std::vector<std::string> complete = {"Task complete."};
  // A raw source of 1000 bytes stands for two sectors, 1024 bytes, of which
  // its image holds 1000.
  const std::vector<Case> cases = {
      {1000,
       {"End of source image file; operation complete.",
        "Average speed: ", "Operation terminated at offset 1000    LBA 2"}},
      {65536, complete},
      {204800, complete},
      {3 << 20, complete},  // blocks from 64 KiB up to 256 KiB
  };
  for (const Case& c : cases) {
    FilePair files(c.size, "target.imgc");
    JobRun run;
    ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
    const ReadBack back = ReadImageBack(files.targetEntry.FilePath);
    EXPECT_EQ(back.bytes, files.SourceBytes()) << c.size;
    // Only the tail differs for the 1000 byte source: its bytes are all recovered, though the run
    // that reads them back ends as terminated.
    EXPECT_EQ(Tail(back.lines, c.readBackTail.size()), c.readBackTail) << c.size;
  }
}

TEST(CompressedImage, ImageOfZerosHoldsTheirLengthsAlone) {
  TempDir dir;
  const std::string sourcePath = SparseFile(dir, 10 << 20);
  auto source = OpenOrDie(sourcePath, Access::Read, Creation::OpenExisting);
  auto target = OpenOrDie(dir.File("zeros.imgc"), Access::Write, Creation::CreateNew);
  JobRun run;
  ASSERT_EQ(run.Run(*source, *target, ProbedSource(sourcePath), TargetFileEntry(dir.File("zeros.imgc"))),
            CopyOutcome::Completed);
  // A 4096 byte header plus 16 bytes for each step, with the pump before the first step taken off.
  // With the clock still, 10 MiB take 19 + 10 + 10 + 10 + 1 = 50 steps, which makes 4,896 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.File("zeros.imgc")), 4096u + 16u * (run.view.pumps - 1));
  EXPECT_EQ(ReadImageBack(dir.File("zeros.imgc")).bytes, std::vector<uint8_t>(10 << 20));
}

TEST(CompressedImage, CancelledImageReadsBackToWhereItStopped) {
  FilePair files(300000, "target.imgc");
  JobRun run;
  // Pump 3 is the second step, so two blocks of 64 KiB, 131,072 bytes, are in the image when the
  // job stops.
  run.view.onPump = [&](int pump) { run.view.stopRequest = pump == 3; };
  ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Cancelled);
  const ReadBack back = ReadImageBack(files.targetEntry.FilePath);
  // Running out of records before the expected size ends the read as terminated, though what was
  // recovered is good up to that point.
  EXPECT_EQ(back.outcome, CopyOutcome::Terminated);
  EXPECT_EQ(Tail(back.lines, 3),
            (std::vector<std::string>{"End of source image file; operation complete.",
                                      "Average speed: ", "Operation terminated at offset 131,072    LBA 256"}));
  EXPECT_EQ(back.bytes, Prefix(files.SourceBytes(), 131072));
}

TEST(CompressedImage, DiscardTargetIsSentNothingNotEvenAHeader) {
  FilePair files(300000, "Null.imgc");
  JobRun run;
  ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
  // The result itself has to say that nothing was stored, apart from the file being empty.
  EXPECT_FALSE(run.lastResult.targetHoldsData);
  EXPECT_TRUE(files.TargetBytes().empty());
}

// Runs a job alone in a child process that starts from this one's memory;
// returns the most memory (KiB) the child held, or -1 when the job did not
// complete.
long PeakKibOfJob(const std::string& sourcePath, const std::string& targetPath) {
  const pid_t child = fork();
  if (child == 0) {
    // Opened without OpenOrDie so that a failure becomes exit code 1, which the parent can see.
    auto source = platform::OpenFile(sourcePath, Access::Read, Creation::OpenExisting);
    auto target = platform::OpenFile(targetPath, Access::Write, Creation::CreateNew);
    JobRun run;
    const bool completed = source.handle && target.handle &&
                           run.Run(*source.handle, *target.handle, ProbedSource(sourcePath),
                                   TargetFileEntry(targetPath)) == CopyOutcome::Completed;
    // _exit ends the child at once, without running exit handlers or flushing stdio buffers
    // inherited from the test program, and without returning into the remaining tests.
    _exit(completed ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, so the two jobs measured by the caller do not mix.
  // On Linux ru_maxrss is in KiB.
  wait4(child, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

TEST(CompressedImage, DiscardTargetStillEncodesEveryBlock) {
  // Random bytes, so every block becomes a compressed record as long as the
  // block; with the clock standing still both jobs grow their blocks alike,
  // up to 4 MiB. Records are built in the record buffer, which reading alone
  // never touches.
  TempDir dir;
  {
    // Lives in an inner scope, so it is destroyed before the jobs are forked and its 64 MiB do not
    // weigh on the memory the children start from.
    std::vector<uint8_t> random(64 << 20);
    // A fixed seed gives the same bytes on each run.
    std::mt19937_64 generator(7);
    // The size is a multiple of 8, so the last copy ends exactly at the end of the vector.
    for (size_t i = 0; i < random.size(); i += 8) {
      const uint64_t word = generator();
      std::memcpy(random.data() + i, &word, 8);
    }
    WriteFileBytes(dir.File("random.img"), random);
  }
  const long reading = PeakKibOfJob(dir.File("random.img"), dir.File("null.img"));
  const long imaging = PeakKibOfJob(dir.File("random.img"), dir.File("null.imgc"));
  ASSERT_GT(reading, 0);
  // Blocks reach 4 MiB, so building records should add about that much; asking for 3 MiB leaves
  // room for noise between the two processes.
  EXPECT_GT(imaging, reading + 3 * 1024);
  EXPECT_EQ(std::filesystem::file_size(dir.File("null.imgc")), 0u) << "a discard target is sent nothing";
}

TEST(CompressedImage, SourceThatCannotBePositionedAfterItsHeaderIsNotRead) {
  FilePair image(200000, "image.imgc");
  JobRun making;
  ASSERT_EQ(making.Run(*image.source, *image.target, image.sourceEntry, image.targetEntry), CopyOutcome::Completed);
  auto imageFile = OpenOrDie(image.targetEntry.FilePath, Access::Read, Creation::OpenExisting);
  FailingIo source(*imageFile);
  // 4096 is where the records begin, right after the header, so the very first positioning of the
  // source is refused.
  source.FailSeeksTo(4096, EINVAL);
  auto target = OpenOrDie(image.dir.File("copy.img"), Access::Write, Creation::CreateNew);
  JobRun run;
  EXPECT_EQ(
      run.Run(source, *target, ProbedSource(image.targetEntry.FilePath), TargetFileEntry(image.dir.File("copy.img"))),
      CopyOutcome::Terminated);
  EXPECT_EQ(run.view.lines,
            (std::vector<std::string>{"Seek error occurred on Source at offset 0: 22", "Aborting...",
                                      "Average speed: 0.0 MB/s", "Operation terminated at offset 0    LBA 0"}));
  // Nothing may be read through this handle once the seek has failed, since the bytes would come
  // from the wrong place.
  EXPECT_EQ(source.BytesRead(), 0);
}

TEST(CopyJob, EachRunStartsTheTargetFileAfresh) {
  for (const char* targetName : {"target.img", "target.imgc"}) {
    FilePair files(150000, targetName);
    JobRun run;
    ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
    const int pumpsBefore = run.view.pumps;
    // Pump numbers carry on from the first run. The second run's pump before its first step is
    // pumpsBefore + 1, so + 2 stops it in step one, after 65,536 bytes.
    run.view.onPump = [&](int pump) { run.view.stopRequest = pump == pumpsBefore + 2; };
    ASSERT_EQ(run.Run(*files.source, *files.target, files.sourceEntry, files.targetEntry), CopyOutcome::Cancelled);
    EXPECT_EQ(run.view.lines.back(), "Operation cancelled at offset 65,536    LBA 128");
    // The same handles serve both runs. Unless the second run cuts the target back, the rest of
    // the first run's 150,000 bytes would still follow the first block.
    EXPECT_EQ(ContentsOf(files.targetEntry.FilePath), Prefix(files.SourceBytes(), 65536)) << targetName;
  }
}

TEST(CopyJob, StopDuringTheFinalFlushLeavesTheFinishedCopyComplete) {
  FilePair files(200000);
  FailingIo target(*files.target);
  JobRun run;
  // The hook fires inside the flush, when all blocks are written. A stop at that moment has
  // nothing left to cancel, so the job completes, and the request is dropped.
  target.onFlush = [&] { run.view.stopRequest = true; };
  ASSERT_EQ(run.Run(*files.source, target, files.sourceEntry, files.targetEntry), CopyOutcome::Completed);
  EXPECT_EQ(Tail(run.view.lines, 1), std::vector<std::string>{"Task complete."});
  EXPECT_FALSE(run.view.stopRequest);
}

// Gives its input through as it is, and throws once `throwAfter` bytes have passed.
class ThrowingDecoder final : public StreamDecoder {
 public:
  explicit ThrowingDecoder(int64_t throwAfter) : left_(throwAfter) {}
  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) override {
    // Tested before copying, so the call that reaches the limit still delivers its bytes and the
    // next one throws.
    if (left_ <= 0) throw std::runtime_error("decoder out of memory");
    // The smallest of input, room and remaining allowance. The cast is sound because left_ is
    // above zero here.
    const size_t n = std::min({in.size(), out.size(), static_cast<size_t>(left_)});
    std::memcpy(out.data(), in.data(), n);
    in = in.subspan(n);
    // The spans are passed by reference: moving their starts is how the caller learns what was
    // consumed and what was produced.
    out = out.subspan(n);
    left_ -= static_cast<int64_t>(n);
    // The end is reported only when no more input will come and none is left over, as bytes may
    // remain when the output fills first.
    return inputEnded && in.empty() ? Step::StreamEnd : Step::More;
  }

 private:
  int64_t left_;
};

TEST(CopyJob, AStageThatThrowsEndsTheCopyTerminatedAfterWhatCameBefore) {
  FilePair files(6 << 20);
  const int64_t before = 3 << 20;  // three whole chunks of the decoder
  // Source and sink are built by hand and given to RunCopyJob directly, because JobRun::Run, used
  // elsewhere, offers no way here to put in a decoder.
  const std::unique_ptr<BlockSource> source =
      MakeDecodingSource(*files.source, std::make_unique<ThrowingDecoder>(before), 6 << 20);
  const std::unique_ptr<BlockSink> target = MakeRawSink(files.targetEntry, *files.target);
  JobRun run;
  TDeviceTable entry = files.sourceEntry;
  // Set on a copy of the entry, leaving the pair's own entry as probed. The job runs without a
  // known total.
  entry.FileSize = kUnknownSize;
  const CopyJobResult result = RunCopyJob({*source, *target, entry, files.targetEntry}, run.context);
  EXPECT_EQ(result.outcome, CopyOutcome::Terminated);
  EXPECT_EQ(run.view.LinesStartingWith("Internal error in the copy (decoder out of memory), aborting.").size(), 1u);
  // The exception must not cost the 3 MiB decoded before it: they are in the target, with nothing
  // after them.
  EXPECT_EQ(files.TargetBytes(), Prefix(files.SourceBytes(), before));
}

}  // namespace
}  // namespace velkora::testing
