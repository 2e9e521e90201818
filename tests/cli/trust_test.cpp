// What velkora tells a user to trust a copy by: the target read back and
// compared, the map of what could not be read, and the progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_view.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

// The lines of a map that describe areas, without its comments and status.
std::vector<std::string> AreaLines(const std::string& map) {
  std::vector<std::string> lines;
  size_t at = 0;
  bool statusSeen = false;
  while (at < map.size()) {
    const size_t end = map.find('\n', at);
    const std::string line = map.substr(at, end - at);
    at = end == std::string::npos ? map.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (statusSeen) lines.push_back(line);
    statusSeen = true;
  }
  return lines;
}

bool HasLine(const Finished& run, const std::string& line) {
  return std::find(run.logLines.begin(), run.logLines.end(), line) != run.logLines.end();
}

TEST(Verify, EveryKindOfImageFileReadsBackAsWritten) {
  TempDir dir;
  // Not a whole number of mebibytes, so the last check is a partial one.
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), (9 << 20) + 4608));
  const std::string digest = HexSha256(ReadFileBytes(dir.File("source.img")));
  for (const char* target : {"copy.img", "copy.imgc", "copy.img.zst"}) {
    const Finished run = RunVelkora(dir, {"copy", "--verify", dir.File("source.img"), dir.File(target)});
    EXPECT_EQ(run.status, 0) << target << run.errors;
    ASSERT_GE(run.logLines.size(), 3u) << target;
    EXPECT_EQ(run.logLines[run.logLines.size() - 3], "Task complete.") << target;
    EXPECT_EQ(run.logLines[run.logLines.size() - 2], "Verifying... ") << target;
    EXPECT_EQ(run.logLines.back(), "Verified: SHA-256 " + digest) << target;
  }
}

TEST(Verify, TargetsThatKeepNothingToReadBackAreRefusedAsUsage) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 65536));
  for (const char* target : {"null.img", "-"}) {
    const Finished run = RunVelkora(dir, {"copy", "--verify", dir.File("source.img"), target});
    EXPECT_EQ(run.status, 2) << target;
    EXPECT_NE(run.errors.find("--verify needs a target it can read back"), std::string::npos) << run.errors;
  }
}

// A drive, and then one that gives back another byte than it was given.
TEST(Verify, ADriveReadsBackAsWrittenOrFailsAtTheMebibyteItChangedWithStatusFour) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices";
  if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 8 << 20));
  WriteFileBytes(dir.File("backing.img"), std::vector<uint8_t>(8 << 20));
  std::string why;
  std::optional<FailingDrive> drive = FailingDrive::Start(dir.File("backing.img"), {}, &why);
  ASSERT_TRUE(drive) << why;
  FailingDisk* disk = &*drive->disk;
  const LoopDevice* loop = &*drive->loop;
  const Finished good = RunVelkora(dir, {"copy", "--yes", "--verify", dir.File("source.img"), loop->Path()});
  EXPECT_EQ(good.status, 0) << good.errors;
  EXPECT_EQ(good.logLines.back(), "Verified: SHA-256 " + HexSha256(ReadFileBytes(dir.File("source.img"))));

  ASSERT_TRUE(disk->Control("flip " + std::to_string((5 << 20) + 123), &why)) << why;

  const Finished run = RunVelkora(dir, {"copy", "--yes", "--verify", dir.File("source.img"), loop->Path()});
  EXPECT_EQ(run.status, 4) << run.errors;
  EXPECT_TRUE(HasLine(run, "Task complete."));
  EXPECT_EQ(run.logLines.back(), "Verify failed at offset 5,242,880");
  // What was written is right: only reading it back differs.
  EXPECT_EQ(ReadFileBytes(dir.File("backing.img")), ReadFileBytes(dir.File("source.img")));
}

// The map names exactly the sectors that could not be read, and ddrescue,
// given it, reads those again and nothing else is left to do.
TEST(RescueMap, TheUnreadableSectorsAreTheBadAreasDdrescueRetries) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices";
  if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  if (std::system("command -v ddrescue >/dev/null") != 0) GTEST_SKIP() << "ddrescue is not installed";
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("backing.img"), 4096 * 512));
  std::string why;
  std::optional<FailingDrive> drive =
      FailingDrive::Start(dir.File("backing.img"), {.badSectors = {{10, 12}, {3000, 3000}}}, &why);
  ASSERT_TRUE(drive) << why;
  FailingDisk* disk = &*drive->disk;
  const LoopDevice* loop = &*drive->loop;

  const std::string map = dir.File("rescue.map");
  const Finished run = RunVelkora(dir, {"copy", "--verify", "--map", map, loop->Path(), dir.File("rescued.img")});
  EXPECT_EQ(run.status, 3) << run.errors;
  // What was written, zeros for the unreadable sectors included, reads back.
  EXPECT_EQ(run.logLines.back().rfind("Verified: SHA-256 ", 0), 0u) << run.logLines.back();
  const std::string text = FileText(map);
  // It names the pair it belongs to, in comments that ddrescue skips.
  EXPECT_NE(text.find("\n# Source: drive of 2097152 bytes, model "), std::string::npos) << text;
  EXPECT_NE(text.find("\n# Target: image \"rescued.img\" of 2097152 bytes\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("# current_pos")),
            "# current_pos  current_status  current_pass\n"
            "0x00200000     +               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00001400  +\n"
            "0x00001400  0x00000600  -\n"
            "0x00001A00  0x00175600  +\n"
            "0x00177000  0x00000200  -\n"
            "0x00177200  0x00088E00  +\n");

  // With the same source, ddrescue retries the bad areas and reads nothing
  // else: no sector it could read is asked for again, and the map still says
  // the same.
  const std::string retry = "ddrescue -q -d -r1 " + loop->Path() + " " + dir.File("rescued.img") + " " + map;
  const std::optional<FailingDiskStatus> before = disk->Status(&why);
  ASSERT_TRUE(before) << why;
  ASSERT_EQ(std::system(retry.c_str()), 0) << retry;
  const std::optional<FailingDiskStatus> after = disk->Status(&why);
  ASSERT_TRUE(after) << why;
  EXPECT_EQ(after->bytesRead, before->bytesRead);
  EXPECT_GT(after->badReads, before->badReads);
  EXPECT_EQ(AreaLines(FileText(map)), AreaLines(text));

  // Once the sectors read again, ddrescue completes the image from the map.
  ASSERT_TRUE(disk->ClearBadSectors(&why)) << why;
  ASSERT_EQ(std::system(retry.c_str()), 0) << retry;
  EXPECT_EQ(ReadFileBytes(dir.File("rescued.img")), ReadFileBytes(dir.File("backing.img")));
  EXPECT_EQ(FileText(map).find(" -\n"), std::string::npos) << FileText(map);
}

TEST(RescueMap, AnExistingFileIsNeverTakenForTheMap) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 65536));
  WriteFileBytes(dir.File("kept.map"), {'k', 'e', 'p', 't'});
  const Finished run =
      RunVelkora(dir, {"copy", "--map", dir.File("kept.map"), dir.File("source.img"), dir.File("copy.img")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("exists"), std::string::npos) << run.errors;
  EXPECT_EQ(FileText(dir.File("kept.map")), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy.img")));
}

// A map whose disk is full when the copy starts is not left behind as an
// empty file that would refuse the next run.
TEST(RescueMap, AMapThatCouldNotBeWrittenIsRemovedSoTheNextRunCanMakeIt) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::string why;
  std::optional<MountedFileSystem> disk = MountedFileSystem::Create(8 << 20, "ext4", &why);
  ASSERT_TRUE(disk) << why;
  const std::string filler = disk->Path() + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  // Written and flushed until not one block more fits.
  for (int round = 0; round < 3; ++round) {
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::fsync(fd);
  }
  ::close(fd);
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 65536));
  const std::string map = disk->Path() + "/rescue.map";

  const Finished full = RunVelkora(dir, {"copy", "--map", map, dir.File("source.img"), dir.File("copy.img")});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(HasLine(full, "Error creating map file " + map + ": No space left on device")) << full.output;
  EXPECT_FALSE(std::filesystem::exists(map));
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy.img")));

  std::filesystem::remove(filler);
  const Finished again = RunVelkora(dir, {"copy", "--map", map, dir.File("source.img"), dir.File("copy.img")});
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_NE(FileText(map).find("# Mapfile."), std::string::npos);
}

// Writes the bytes to a pipe, as slowly as its reader takes them.
void Feed(int pipe, const std::vector<uint8_t>& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(pipe, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// A target image whose name goes while it is written (its folder removed,
// its name removed, or its name given to another file) is gone once velkora
// closes it: the copy fails, nothing is called complete or verified, and the
// other file under the name is left alone.
TEST(Verify, ATargetFileRemovedDuringTheCopyIsNeitherCompleteNorVerified) {
  const std::vector<std::pair<std::string, std::function<void(const TempDir&)>>> removals = {
      {"folder removed", [](const TempDir& dir) { std::filesystem::remove_all(dir.File("out")); }},
      {"name removed", [](const TempDir& dir) { std::filesystem::remove(dir.File("out/copy.img")); }},
      {"name taken by another file",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.File("out/copy.img"));
         WriteFileBytes(dir.File("out/copy.img"), {1, 2, 3});
       }},
  };
  for (const auto& [what, remove] : removals) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("out"));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The source is a pipe the test feeds: the copy waits on it while the target goes.
    VelkoraProcess velkora(dir, {"copy", "--verify", "-", dir.File("out/copy.img")}, [&] { ::dup2(ends[0], 0); });
    ::close(ends[0]);
    Feed(ends[1], PatternBytes(0, 1 << 20));
    EXPECT_TRUE(velkora.WaitForOutput("Copying... ")) << what;
    remove(dir);
    Feed(ends[1], PatternBytes(1 << 20, 1 << 20));
    ::close(ends[1]);
    const Finished run = velkora.Wait();
    EXPECT_EQ(run.status, 1) << what << "\n" << run.output << run.errors;
    EXPECT_TRUE(
        HasLine(run, "The target file " + dir.File("out/copy.img") + " was removed during the copy: nothing was kept"))
        << what << "\n"
        << run.output;
    EXPECT_FALSE(HasLine(run, "Task complete.")) << what;
    EXPECT_EQ(run.output.find("Verif"), std::string::npos) << what << "\n" << run.output;
    EXPECT_EQ(run.errors.find("incomplete"), std::string::npos) << what << "\n" << run.errors;
    if (std::filesystem::exists(dir.File("out/copy.img")))
      EXPECT_EQ(ReadFileBytes(dir.File("out/copy.img")), (std::vector<uint8_t>{1, 2, 3})) << what;
  }
  // Standard output sent to a file names no file of the copy's: nothing to lose.
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 65536));
  const Finished toFile = RunVelkora(dir, {"copy", dir.File("source.img"), "-"});
  EXPECT_EQ(toFile.status, 0) << toFile.errors;
  EXPECT_NE(toFile.errors.find("Task complete."), std::string::npos) << toFile.errors;
}

TEST(ProgressLine, ShowsBytesSpeedAndTimeLeftAndReachesAHundredOnlyAtTheEnd) {
  using Phase = ByteProgress::Phase;
  const struct {
    ByteProgress progress;
    const char* line;
  } cases[] = {
      {{Phase::Copying, 500000000, 1000000000, 5000},
       "500,000,000 of 1,000,000,000 bytes (50%)   100.0 MB/s   0:00:05 left"},
      {{Phase::Copying, 999999999, 1000000000, 10000},
       "999,999,999 of 1,000,000,000 bytes (99%)   100.0 MB/s   0:00:00 left"},
      {{Phase::Copying, 1000000000, 1000000000, 10000},
       "1,000,000,000 of 1,000,000,000 bytes (100%)   100.0 MB/s   0:00:00 left"},
      {{Phase::Copying, 1000000, 100000000000, 1000},
       "1,000,000 of 100,000,000,000 bytes (0%)   1.0 MB/s   27:46:39 left"},
      {{Phase::Copying, 0, 4096, 0}, "0 of 4096 bytes (0%)"},
      {{Phase::Copying, 3000000, -1, 1500}, "3,000,000 bytes   2.0 MB/s"},
      {{Phase::Verifying, 300, 1000, 1}, "Verifying: 300 of 1000 bytes (30%)   0.3 MB/s   0:00:00 left"},
      {{Phase::Copying, 2000000, 4000000, 1000, 12345},
       "2,000,000 of 4,000,000 bytes (50%)   2.0 MB/s   0:00:01 left   12,345 unreadable sectors"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ProgressLine(c.progress), c.line);
}

// A copy reports its bytes after every block; the line is redrawn at most
// five times a second of the copy's clock, and a new phase and the last state
// at once, so that what stays on the screen is where the copy ended.
TEST(ProgressLine, IsRedrawnAtMostFiveTimesASecondAndAlwaysAtTheEnd) {
  using Phase = ByteProgress::Phase;
  std::FILE* screen = std::tmpfile();
  ASSERT_NE(screen, nullptr);
  cli::TerminalView view(screen, screen, true);
  const auto show = [&view](Phase phase, int64_t done, int64_t total, int64_t elapsedMs) {
    view.ShowBytes({phase, done, total, elapsedMs});
    view.PumpEvents();
  };
  for (int64_t ms = 0; ms <= 990; ms += 10) show(Phase::Copying, ms * 1000, 1000000, ms);
  show(Phase::Copying, 1000000, 1000000, 995);  // the end, 5 ms after the last drawing
  show(Phase::Verifying, 4096, 1000000, 1);     // a new phase
  for (int64_t ms = 2; ms <= 100; ms += 7) show(Phase::Verifying, ms * 4096, -1, ms);  // total not known
  view.PumpEvents();                                                                   // nothing new: nothing drawn
  std::rewind(screen);
  std::string drawn;
  for (int c = std::fgetc(screen); c != EOF; c = std::fgetc(screen)) drawn += static_cast<char>(c);
  std::fclose(screen);
  std::vector<std::string> lines;
  for (size_t at = drawn.find('\r'); at != std::string::npos;) {
    const size_t next = drawn.find('\r', at + 1);
    lines.push_back(drawn.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  const std::vector<std::string> expected = {
      "0 of 1,000,000 bytes (0%)\033[K",
      "200,000 of 1,000,000 bytes (20%)   1.0 MB/s   0:00:00 left\033[K",
      "400,000 of 1,000,000 bytes (40%)   1.0 MB/s   0:00:00 left\033[K",
      "600,000 of 1,000,000 bytes (60%)   1.0 MB/s   0:00:00 left\033[K",
      "800,000 of 1,000,000 bytes (80%)   1.0 MB/s   0:00:00 left\033[K",
      "1,000,000 of 1,000,000 bytes (100%)   1.0 MB/s   0:00:00 left\033[K",
      "Verifying: 4096 of 1,000,000 bytes (0%)   4.1 MB/s   0:00:00 left\033[K",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace velkora::testing
