// A rescue that stops and goes on: the map left by any kind of stop tells
// the truth about the target, the same command goes on from it without
// reading a finished sector again, and ddrescue and velkora each go on from
// the other's map.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "copy/rescue_plan.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

constexpr uint64_t kSectors = 32768;  // 16 MiB
const std::vector<std::pair<uint64_t, uint64_t>> kBadSectors = {{10, 12}, {3000, 3000}};

RescuePlan PlanOf(const std::string& path) {
  Result<RescuePlan> plan = RescuePlan::Parse(FileText(path));
  EXPECT_TRUE(plan) << FileText(path);
  return plan ? plan.Value() : RescuePlan::Fresh(0);
}

// Every byte the map calls read is on the target as on the source.
void ExpectMapTellsTheTruth(const std::string& mapPath, const std::string& source, const std::string& target) {
  const std::vector<uint8_t> want = ReadFileBytes(source);
  const std::vector<uint8_t> have = ReadFileBytes(target);
  for (const PlanArea& area : PlanOf(mapPath).AreasWith("+")) {
    ASSERT_LE(static_cast<size_t>(area.End()), have.size()) << FileText(mapPath);
    EXPECT_TRUE(std::equal(want.begin() + area.position, want.begin() + area.End(), have.begin() + area.position))
        << "area at " << area.position << " called read is not on the target";
  }
}

// The bytes a copy from this map has left to read that a read can give: the
// areas not tried, less the bad sectors in them.
uint64_t ReadableBytesLeft(const RescuePlan& plan) {
  uint64_t left = 0;
  for (const PlanArea& area : plan.AreasWith("?*/")) {
    left += static_cast<uint64_t>(area.size);
    for (const auto& [first, last] : kBadSectors) {
      const int64_t from = std::max<int64_t>(area.position, static_cast<int64_t>(first * 512));
      const int64_t to = std::min<int64_t>(area.End(), static_cast<int64_t>((last + 1) * 512));
      if (to > from) left -= static_cast<uint64_t>(to - from);
    }
  }
  return left;
}

TEST(RescueOptions, RetriesNeedAMapAndANumber) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 65536));
  const struct {
    std::vector<std::string> options;
    const char* problem;
  } cases[] = {
      {{"--retries", "1"}, "--retries needs --map"},
      {{"--map", dir.File("m.map"), "--retries", "x"}, "--retries takes a number from 0 to 1000, not x"},
      {{"--map", dir.File("m.map"), "--retries=1001"}, "--retries takes a number from 0 to 1000, not 1001"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"copy"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {dir.File("source.img"), dir.File("copy.img")});
    const Finished run = RunVelkora(dir, arguments);
    EXPECT_EQ(run.status, 2) << c.problem;
    EXPECT_NE(run.errors.find(c.problem), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.File("copy.img")));
  }
}

// The map is replaced by a rename over its name: a link there, or a file
// that is no map, is refused before anything is opened for writing.
TEST(RescueOptions, AMapNameThatIsALinkOrNoMapIsRefused) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 65536));
  WriteFileBytes(dir.File("elsewhere.map"), {'#', '\n'});
  std::filesystem::create_symlink(dir.File("elsewhere.map"), dir.File("link.map"));
  const struct {
    const char* map;
    const char* refusal;
  } cases[] = {
      {"link.map", "is a symbolic link: give the path of the file itself"},
      {"elsewhere.map", "exists and is not a map (no status line)"},
  };
  for (const auto& c : cases) {
    const Finished run =
        RunVelkora(dir, {"copy", "--map", dir.File(c.map), dir.File("source.img"), dir.File("copy.img")});
    EXPECT_EQ(run.status, 1) << c.map;
    EXPECT_NE(run.errors.find(c.refusal), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.File("copy.img")));
    EXPECT_EQ(FileText(dir.File("elsewhere.map")), "#\n");
  }
}

// A sector read again that lies in a hole of a sparse source image is its
// zeros on the target, never what the buffer held from the sector before.
TEST(RescueOfASparseImage, BadSectorsInAHoleAreRetriedAsTheirZeros) {
  TempDir dir;
  constexpr size_t kSize = 1 << 20;
  std::vector<uint8_t> data(4096, 0x55);
  WriteFileBytes(dir.File("source.img"), data);
  std::filesystem::resize_file(dir.File("source.img"), kSize);  // a hole from 4096 to the end
  WriteFileBytes(dir.File("copy.img"), std::vector<uint8_t>(kSize, 0xAA));
  // A map of another tool: the data and the first sectors of the hole bad.
  const std::string map =
      "# current_pos  current_status  current_pass\n"
      "0x00000000     +               1\n"
      "#      pos        size  status\n"
      "0x00000000  0x00002000  -\n"
      "0x00002000  0x000FE000  +\n";
  WriteFileBytes(dir.File("m.map"), std::vector<uint8_t>(map.begin(), map.end()));
  const Finished run = RunVelkora(
      dir, {"copy", "--map", dir.File("m.map"), "--retries", "1", dir.File("source.img"), dir.File("copy.img")});
  EXPECT_EQ(run.status, 0) << run.errors << run.output;
  std::vector<uint8_t> expected(kSize, 0xAA);
  std::fill(expected.begin(), expected.begin() + 8192, 0);
  std::copy(data.begin(), data.end(), expected.begin());
  EXPECT_EQ(ReadFileBytes(dir.File("copy.img")), expected);
}

class Rescue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices";
    if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(WritePatternFile(dir.File("backing.img"), kSectors * 512));
    std::string why;
    drive = FailingDrive::Start(dir.File("backing.img"), {.badSectors = kBadSectors}, &why);
    ASSERT_TRUE(drive) << why;
  }

  FailingDisk& Disk() { return *drive->disk; }
  FailingDiskStatus Status() {
    std::string why;
    const std::optional<FailingDiskStatus> status = Disk().Status(&why);
    EXPECT_TRUE(status) << why;
    return status.value_or(FailingDiskStatus{});
  }
  std::vector<std::string> Command() const { return {"copy", "--map", map, drive->Path(), image}; }

  // Waits until the map calls part of the source read and part not yet
  // read (not tried, or left to trim or to scrape).
  bool WaitForAMapHalfWay() const {
    for (int i = 0; i < 2000; ++i) {
      const std::string text = FileText(map);
      const bool unread = text.find("  ?\n") != std::string::npos || text.find("  *\n") != std::string::npos ||
                          text.find("  /\n") != std::string::npos;
      if (text.find("  +\n") != std::string::npos && unread) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The same command again, from the map a stop left: only what it had not
  // read is read, and the image is what the source allows.
  void ExpectTheSameCommandGoesOn() {
    ExpectMapTellsTheTruth(map, dir.File("backing.img"), image);
    const RescuePlan before = PlanOf(map);
    const FailingDiskStatus start = Status();
    const Finished again = RunVelkora(dir, Command());
    EXPECT_EQ(again.status, 3) << again.errors << again.output;
    const FailingDiskStatus end = Status();
    EXPECT_EQ(end.bytesRead - start.bytesRead, ReadableBytesLeft(before)) << FileText(map);
    EXPECT_NE(again.errors.find("unreadable areas"), std::string::npos) << again.errors;
    std::vector<uint8_t> expected = ReadFileBytes(dir.File("backing.img"));
    for (const auto& [first, last] : kBadSectors)
      std::fill(expected.begin() + static_cast<long>(first * 512),
                expected.begin() + static_cast<long>((last + 1) * 512), 0);
    EXPECT_EQ(ReadFileBytes(image), expected);
    const RescuePlan after = PlanOf(map);
    EXPECT_EQ(after.BytesWith(kBadSector), 4 * 512);
    EXPECT_EQ(after.BytesWith(kFinished), static_cast<int64_t>(kSectors * 512 - 4 * 512));
  }

  TempDir dir;
  std::optional<FailingDrive> drive;
  std::string map = dir.File("rescue.map");
  std::string image = dir.File("rescued.img");
};

TEST_F(Rescue, ACopyStoppedByCtrlCOrKilledGoesOnWithoutReadingAFinishedSectorAgain) {
  for (const int signal : {SIGINT, SIGKILL}) {
    std::filesystem::remove(map);
    std::filesystem::remove(image);
    std::string why;
    ASSERT_TRUE(Disk().Control("delay 10000", &why)) << why;
    VelkoraProcess copy(dir, Command());
    ASSERT_TRUE(copy.WaitUntilCatching(SIGINT));
    ASSERT_TRUE(WaitForAMapHalfWay()) << FileText(map);
    copy.Signal(signal);
    const Finished stopped = copy.Wait();
    EXPECT_EQ(stopped.status, signal == SIGINT ? 130 : 128 + SIGKILL) << stopped.errors;
    if (signal == SIGINT)
      EXPECT_NE(stopped.errors.find("; the same command goes on from the map"), std::string::npos) << stopped.errors;
    ASSERT_TRUE(Disk().Control("delay 0", &why)) << why;
    ExpectTheSameCommandGoesOn();
  }
}

TEST_F(Rescue, ACopyWhoseDriveWentGoesOnOnceItIsBack) {
  std::string why;
  ASSERT_TRUE(Disk().SetGoneAfterBytes(5 << 20, ENODEV, &why)) << why;
  const Finished gone = RunVelkora(dir, Command());
  EXPECT_EQ(gone.status, 1) << gone.errors;
  ASSERT_NE(FileText(map).find("  ?\n"), std::string::npos) << FileText(map);
  ASSERT_TRUE(Disk().ClearGone(&why)) << why;
  ExpectTheSameCommandGoesOn();
}

TEST_F(Rescue, RetriesReadOnlyTheBadAreasAndMakeTheImageExactOnceTheyRead) {
  const Finished first = RunVelkora(dir, Command());
  ASSERT_EQ(first.status, 3) << first.errors;
  // Skipping past the failing blocks, trimming and scraping them read no
  // sector twice.
  EXPECT_EQ(Status().rereadBytes, 0u);
  EXPECT_NE(first.errors.find("\n  5120  1536\n  1,536,000  512\n"), std::string::npos) << first.errors;
  std::string why;
  ASSERT_TRUE(Disk().ClearBadSectors(&why)) << why;
  const FailingDiskStatus start = Status();
  std::vector<std::string> retry = Command();
  retry.insert(retry.begin() + 1, {"--verify", "--retries", "1"});
  const Finished again = RunVelkora(dir, retry);
  EXPECT_EQ(again.status, 0) << again.errors;
  // What a run that goes on verifies is what it wrote, not the source again.
  EXPECT_EQ(again.logLines.back(), "Verified: 2 areas written in this run, 2048 bytes, read back as written");
  const FailingDiskStatus end = Status();
  EXPECT_EQ(end.bytesRead - start.bytesRead, 4u * 512u);
  EXPECT_EQ(end.rereadBytes, start.rereadBytes);
  EXPECT_EQ(ReadFileBytes(image), ReadFileBytes(dir.File("backing.img")));
  EXPECT_EQ(PlanOf(map).BytesWith(kFinished), static_cast<int64_t>(kSectors * 512));
}

TEST_F(Rescue, AMapOfAnotherPairIsRefusedAndTheTargetLeftAsItIs) {
  ASSERT_EQ(RunVelkora(dir, Command()).status, 3);
  ASSERT_TRUE(WritePatternFile(dir.File("other.img"), 4096 * 512));
  const std::vector<uint8_t> kept = ReadFileBytes(image);
  const Finished other = RunVelkora(dir, {"copy", "--map", map, dir.File("other.img"), image});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.errors.find("belongs to another source"), std::string::npos) << other.errors;
  EXPECT_EQ(ReadFileBytes(image), kept);
  const Finished packed = RunVelkora(dir, {"copy", "--map", map, drive->Path(), dir.File("rescued.imgc")});
  EXPECT_EQ(packed.status, 1);
  EXPECT_NE(packed.errors.find("A compressed target cannot be continued"), std::string::npos) << packed.errors;
}

// ddrescue stops part way (a size limit); velkora goes on from its map. Then
// velkora stops part way (its drive goes) and ddrescue goes on from ours.
TEST_F(Rescue, DdrescueAndVelkoraEachGoOnFromTheOthersMap) {
  if (std::system("command -v ddrescue >/dev/null") != 0) GTEST_SKIP() << "ddrescue is not installed";
  const std::string ddrescue = "ddrescue -q -d -s 3MiB " + drive->Path() + " " + image + " " + map;
  ASSERT_EQ(std::system(ddrescue.c_str()), 0) << ddrescue;
  ExpectTheSameCommandGoesOn();

  std::filesystem::remove(map);
  std::filesystem::remove(image);
  std::string why;
  ASSERT_TRUE(Disk().Control("forget", &why)) << why;
  ASSERT_TRUE(Disk().SetGoneAfterBytes(6 << 20, ENODEV, &why)) << why;
  EXPECT_EQ(RunVelkora(dir, Command()).status, 1);
  ASSERT_TRUE(Disk().ClearGone(&why)) << why;
  ExpectMapTellsTheTruth(map, dir.File("backing.img"), image);
  const FailingDiskStatus start = Status();
  const std::string goOn = "ddrescue -q -d " + drive->Path() + " " + image + " " + map;
  ASSERT_EQ(std::system(goOn.c_str()), 0) << goOn;
  EXPECT_EQ(Status().rereadBytes, start.rereadBytes);
  const RescuePlan after = PlanOf(map);
  EXPECT_EQ(after.BytesWith(kFinished) + after.BytesWith(kBadSector), static_cast<int64_t>(kSectors * 512))
      << FileText(map);
}

// A drive target is gone on with as it stands, and only after the question
// that any copy onto a drive asks: without a terminal or --yes, nothing.
TEST(RescueOntoADrive, GoesOnOnlyOnceOverwritingIsConfirmedAgain) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  if (std::system("command -v ddrescue >/dev/null") != 0) GTEST_SKIP() << "ddrescue is not installed";
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 4 << 20));
  WriteFileBytes(dir.File("drive.img"), std::vector<uint8_t>(4 << 20));
  std::string why;
  std::optional<LoopDevice> loop = LoopDevice::Attach(dir.File("drive.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  const std::string map = dir.File("drive.map");
  const std::string part = "ddrescue -q -f -s 1MiB " + dir.File("source.img") + " " + loop->Path() + " " + map;
  ASSERT_EQ(std::system(part.c_str()), 0) << part;
  const std::vector<uint8_t> partial = ReadFileBytes(dir.File("drive.img"));

  const Finished unasked = RunVelkora(dir, {"copy", "--map", map, dir.File("source.img"), loop->Path()});
  EXPECT_EQ(unasked.status, 1);
  EXPECT_NE(unasked.errors.find("run velkora on a terminal to confirm, or give --yes"), std::string::npos)
      << unasked.errors;
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), partial);

  const Finished confirmed = RunVelkora(dir, {"copy", "--yes", "--map", map, dir.File("source.img"), loop->Path()});
  EXPECT_EQ(confirmed.status, 0) << confirmed.errors << confirmed.output;
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), ReadFileBytes(dir.File("source.img")));
  EXPECT_NE(FileText(map).find("\n# Target: drive of 4194304 bytes, model "), std::string::npos) << FileText(map);
}

}  // namespace
}  // namespace velkora::testing
