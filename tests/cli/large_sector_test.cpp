// Drives of 4096-byte sectors written from sources of 512-byte sectors: an
// image or a drive, whatever its length, with or without a map or a
// verification. Every byte of the source reaches the drive, the drive's
// bytes after the source's end stay as they were, and a rescue keeps every
// 512-byte sector that reads, even beside one that does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "copy/rescue_plan.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

constexpr uint64_t kDriveBytes = 8 << 20;
constexpr uint8_t kDriveFiller = 0xAA;
// One sector amid good ones in a 4096-byte sector of the drive, and two at
// the start of another.
const std::vector<std::pair<uint64_t, uint64_t>> kBadSectors = {{10, 10}, {3001, 3002}};
constexpr int64_t kBadBytes = 3 * 512;

enum class From { Image, Drive };

bool HasLine(const Finished& run, const std::string& line) {
  return std::find(run.logLines.begin(), run.logLines.end(), line) != run.logLines.end();
}

// The source (a file served by the failing disk, or a drive of 512-byte
// sectors over it) and a drive of 4096-byte sectors full of another byte.
class LargeSectorTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices";
    if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
    WriteFileBytes(dir.File("drive.img"), std::vector<uint8_t>(kDriveBytes, kDriveFiller));
    std::string why;
    target = LoopDevice::Attach(dir.File("drive.img"), {4096}, &why);
    ASSERT_TRUE(target) << why;
  }

  // Returns the source's path.
  std::string StartSource(From from, uint64_t length, bool badSectors) {
    std::string why;
    EXPECT_TRUE(WritePatternFile(dir.File("source.img"), length, 0, &why)) << why;
    FailingDiskOptions options;
    if (badSectors) options.badSectors = kBadSectors;
    disk = FailingDisk::Start(dir.File("source.img"), options, &why);
    EXPECT_TRUE(disk) << why;
    if (!disk || from == From::Image) return disk ? disk->Path() : "";
    source = LoopDevice::Attach(disk->Path(), {}, &why);
    EXPECT_TRUE(source) << why;
    return source ? source->Path() : "";
  }

  // The drive as the copy must leave it: the source's bytes, zeros for the
  // bad sectors, and the drive's own bytes after the source's end.
  std::vector<uint8_t> Expected(uint64_t sourceBytes, bool badSectors) const {
    std::vector<uint8_t> expected(kDriveBytes, kDriveFiller);
    const std::vector<uint8_t> bytes = ReadFileBytes(dir.File("source.img"));
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(sourceBytes), expected.begin());
    if (badSectors)
      for (const auto& [first, last] : kBadSectors)
        std::fill(expected.begin() + static_cast<long>(first * 512),
                  expected.begin() + static_cast<long>((last + 1) * 512), 0);
    return expected;
  }

  // The map names exactly the bad sectors unreadable, and all else read.
  void ExpectTheMapNamesTheBadSectors(uint64_t sourceBytes, bool badSectors) const {
    const Result<RescuePlan> plan = RescuePlan::Parse(FileText(map));
    ASSERT_TRUE(plan) << FileText(map);
    std::vector<std::pair<int64_t, int64_t>> bad;
    for (const PlanArea& area : plan.Value().AreasWith("-")) bad.emplace_back(area.position, area.size);
    std::vector<std::pair<int64_t, int64_t>> expected;
    if (badSectors)
      for (const auto& [first, last] : kBadSectors)
        expected.emplace_back(static_cast<int64_t>(first * 512), static_cast<int64_t>((last - first + 1) * 512));
    EXPECT_EQ(bad, expected) << FileText(map);
    EXPECT_EQ(plan.Value().BytesWith(kFinished), static_cast<int64_t>(sourceBytes) - (badSectors ? kBadBytes : 0))
        << FileText(map);
  }

  TempDir dir;
  std::optional<LoopDevice> target;
  std::optional<FailingDisk> disk;  // declared before the loop over it: detached first
  std::optional<LoopDevice> source;
  const std::string map = dir.File("m.map");
};

TEST_F(LargeSectorTarget, EveryPathWritesTheWholeSourceAndKeepsTheSectorsBesideABadOne) {
  constexpr uint64_t kWholeSectors = 4 << 20;
  // An image ends anywhere; a drive of 512-byte sectors inside a 4096-byte one.
  constexpr uint64_t kOddImage = (3 << 20) + 1000;
  constexpr uint64_t kOddDrive = (3 << 20) + 1536;
  const struct {
    const char* what;
    From from;
    uint64_t length;
    bool badSectors;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"an image ending inside a sector", From::Image, kOddImage, false, {}, 0},
      {"an image ending inside a sector, verified", From::Image, kOddImage, false, {"--verify"}, 0},
      {"an image ending inside a sector, mapped", From::Image, kOddImage, false, {"--map"}, 0},
      {"an image of whole sectors, rescued", From::Image, kWholeSectors, true, {"--map"}, 3},
      {"an image ending inside a sector, rescued", From::Image, kOddImage, true, {"--map"}, 3},
      {"an image ending inside a sector, rescued, verified", From::Image, kOddImage, true, {"--map", "--verify"}, 3},
      {"a drive ending inside a sector", From::Drive, kOddDrive, false, {}, 0},
      {"a drive ending inside a sector, verified", From::Drive, kOddDrive, false, {"--verify"}, 0},
      {"a drive ending inside a sector, rescued", From::Drive, kOddDrive, true, {"--map"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    source.reset();
    disk.reset();
    std::filesystem::remove(map);
    WriteFileBytes(dir.File("drive.img"), std::vector<uint8_t>(kDriveBytes, kDriveFiller));
    const std::string sourcePath = StartSource(c.from, c.length, c.badSectors);
    ASSERT_FALSE(sourcePath.empty());
    std::vector<std::string> arguments = {"copy", "--yes"};
    for (const std::string& option : c.options) {
      arguments.push_back(option);
      if (option == "--map") arguments.push_back(map);
    }
    arguments.insert(arguments.end(), {sourcePath, target->Path()});
    const Finished run = RunVelkora(dir, arguments);
    EXPECT_EQ(run.status, c.status) << run.errors << run.output;
    EXPECT_TRUE(HasLine(run, "Task complete.")) << run.output;
    EXPECT_TRUE(ReadFileBytes(dir.File("drive.img")) == Expected(c.length, c.badSectors));
    const auto given = [&c](const char* option) {
      return std::find(c.options.begin(), c.options.end(), option) != c.options.end();
    };
    if (given("--verify")) {
      EXPECT_EQ(run.logLines.back().rfind("Verified: SHA-256 ", 0), 0u) << run.output;
    }
    if (given("--map")) ExpectTheMapNamesTheBadSectors(c.length, c.badSectors);
  }
}

// Gone on with from its map once the bad sectors read: only they are read
// and written again, into sectors of the drive that hold good bytes beside
// them, and read back as written.
TEST_F(LargeSectorTarget, ARescueGoneOnWithWritesOnlyTheSectorsThatWereBadAndVerifiesThem) {
  constexpr uint64_t kLength = (3 << 20) + 1000;
  const std::string sourcePath = StartSource(From::Image, kLength, true);
  ASSERT_FALSE(sourcePath.empty());
  const Finished first = RunVelkora(dir, {"copy", "--yes", "--map", map, sourcePath, target->Path()});
  ASSERT_EQ(first.status, 3) << first.errors << first.output;
  std::string why;
  ASSERT_TRUE(disk->ClearBadSectors(&why)) << why;
  const Finished again =
      RunVelkora(dir, {"copy", "--yes", "--verify", "--retries", "1", "--map", map, sourcePath, target->Path()});
  EXPECT_EQ(again.status, 0) << again.errors << again.output;
  EXPECT_TRUE(HasLine(again, "Task complete.")) << again.output;
  EXPECT_EQ(again.logLines.back(), "Verified: 2 areas written in this run, 1536 bytes, read back as written");
  EXPECT_TRUE(ReadFileBytes(dir.File("drive.img")) == Expected(kLength, false));
  ExpectTheMapNamesTheBadSectors(kLength, false);
}

}  // namespace
}  // namespace velkora::testing
