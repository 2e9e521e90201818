// Which disks are drives, the numbers they keep, and the two tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "common/device_text.h"
#include "devices/drive_catalog.h"
#include "devices/drive_enumeration.h"
#include "nobody_child.h"
#include "test_support.h"

namespace velkora {
namespace {

// Checks which disks DriveCatalog lists, how it numbers them, and how the two enumerations copy
// them into the tables of an EndpointState. A replayed sysfs tree fixes the listing; the other
// tests attach real loop devices through the LoopDrives fixture and are skipped where that is
// impossible. The source table is filled first and a source selected in it, because the target
// table leaves that drive out. TablesOf and RowsOf turn both tables into text, so that what root
// and another user see can be compared.
std::vector<std::string> Names(const std::vector<CatalogDisk>& disks) {
  std::vector<std::string> names;
  for (const CatalogDisk& disk : disks) names.push_back(disk.name);
  return names;
}

// Gives no number for a path that is not listed, so a test can tell a disk that is gone from one
// numbered 0.
std::optional<uint32_t> NumberIn(const std::vector<CatalogDisk>& disks, const std::string& path) {
  for (const CatalogDisk& disk : disks)
    if (DrivePath(disk.name) == path) return disk.number;
  return std::nullopt;
}

TEST(DriveCatalog, ListsWholeDisksInNaturalOrderWithLoopDevicesLast) {
  // Natural order puts sdb before sdaa and loop2 before loop10, where plain text order would do
  // the opposite.
  DriveCatalog catalog(platform::Sysfs(std::string(VELKORA_SYSFS_TREES) + "/listing"));
  const std::vector<CatalogDisk> disks = catalog.Disks();
  // Left out: an unbound loop device, zram, ram, an optical drive, device
  // mapper, a hidden multipath path and a partition.
  EXPECT_EQ(Names(disks), (std::vector<std::string>{"nvme0n1", "sda", "sdb", "sdaa", "loop2", "loop10"}));
  for (uint32_t i = 0; i < disks.size(); ++i) EXPECT_EQ(disks[i].number, i);
}

class LoopDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running at all.
    if (const std::string why = testing::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  }
  // The file is named after the count of devices so far, so each call backs its device with a new
  // file of 1 MiB. A failure is recorded and gives an empty path, since an ASSERT cannot be used
  // in a function that returns a value.
  std::string Attach() {
    const std::string file = dir.File("disk" + std::to_string(loops.size()) + ".img");
    testing::WriteFileBytes(file, std::vector<uint8_t>(1 << 20));
    std::string why;
    loops.push_back(testing::LoopDevice::Attach(file, {}, &why));
    EXPECT_TRUE(loops.back()) << why;
    return loops.back() ? loops.back()->Path() : "";
  }
  // Members are destroyed in reverse order, so the loop devices go before the folder that holds
  // their files.
  testing::TempDir dir;
  std::vector<std::optional<testing::LoopDevice>> loops;
};

TEST_F(LoopDrives, NumbersStayWhileLoopDevicesComeAndGo) {
  // One catalog serves both listings, as the numbers have to hold from one call of Disks to the
  // next.
  DriveCatalog catalog;
  const std::string first = Attach(), second = Attach();
  const std::vector<CatalogDisk> before = catalog.Disks();
  const std::optional<uint32_t> secondNumber = NumberIn(before, second);
  ASSERT_TRUE(NumberIn(before, first) && secondNumber);

  // Detaching before the next Attach lets the system give the freed name to the new device, which
  // is the harder case for the numbering.
  loops[0]->Detach();
  const std::string third = Attach();
  const std::vector<CatalogDisk> after = catalog.Disks();
  EXPECT_EQ(NumberIn(after, second), secondNumber);
  // A disk that appears later takes the next number, even under a name that
  // an earlier disk had: a gone disk leaves its number unused.
  const uint32_t highestBefore =
      std::max_element(before.begin(), before.end(), [](auto& a, auto& b) { return a.number < b.number; })->number;
  ASSERT_TRUE(NumberIn(after, third));
  EXPECT_GT(*NumberIn(after, third), highestBefore);
  // If the new device took the old name, that path is listed again and rightly has a number.
  if (first != third) {
    EXPECT_FALSE(NumberIn(after, first));
  }
}

TEST_F(LoopDrives, TablesHoldAtMostFifteenDrivesAndTheTargetTableLeavesOutTheSource) {
  // One device more than the tables take, so the limit is reached whatever drives the machine
  // itself has.
  for (int i = 0; i < 16; ++i) Attach();
  DriveCatalog catalog;
  EndpointState state;
  const Enumeration source = EnumerateSourceDrives(state, catalog);
  ASSERT_EQ(source.fatalError, 0);
  EXPECT_EQ(source.found, 15);
  // The count includes the FILE row, which comes after the 15 drives.
  EXPECT_EQ(state.SourceCount, 16);
  EXPECT_TRUE(state.SourceTable.At(16).IsFile);
  EXPECT_EQ(DisksFoundText(source.found), "Disks found: 15");

  // At least 16 disks exist, so 15 are left for the target table even without the source.
  state.SelectedSource = 2;
  const std::string sourcePath = state.Source().DevicePath;
  const Enumeration target = EnumerateTargetDrives(state, catalog);
  EXPECT_EQ(target.found, 15);
  for (int64_t position = 1; position <= target.found; ++position) {
    EXPECT_NE(state.TargetTable.At(position).DevicePath, sourcePath);
    EXPECT_FALSE(state.TargetTable.At(position).IsFile);
  }
  EXPECT_TRUE(state.TargetTable.At(16).IsFile);
}

// The rows of the table that are the test's drives, as text to compare.
std::string RowsOf(const TDeviceTableArray& table, int64_t count, const std::vector<std::string>& paths) {
  std::string rows;
  // Stops before the last position, which is the FILE row and no drive.
  for (int64_t position = 1; position < count; ++position) {
    const TDeviceTable& drive = table.At(position);
    // The machine's own drives are passed over, so the text holds just what the test attached.
    if (std::find(paths.begin(), paths.end(), drive.DevicePath) == paths.end()) continue;
    const TIdentifyDeviceData& id = drive.IdentifyData;
    rows += drive.DevicePath + " " + std::to_string(drive.DeviceNumber) + " [" + id.Model + "] [" + id.FW + "] [" +
            id.SN + "] " + std::to_string(id.LBA) + " " + std::to_string(id.SectorSize) + " " +
            std::to_string(id.BusType) + " " + std::to_string(id.MaximumSectorsTransfer) + " " +
            std::to_string(id.RemovableMedia) + "\n";
  }
  return rows;
}

// Both tables as a user without rights to the drives gets them: the source
// table, and the target table for the first of the paths as the source.
std::string TablesOf(const std::vector<std::string>& paths) {
  // A new catalog and state for each call, so that numbers from an earlier run cannot reach this
  // one.
  DriveCatalog catalog;
  EndpointState state;
  const Enumeration source = EnumerateSourceDrives(state, catalog);
  if (source.fatalError != 0) return "fatal error " + std::to_string(source.fatalError);
  std::string tables = "source:\n" + RowsOf(state.SourceTable, state.SourceCount, paths);
  for (int64_t position = 1; position < state.SourceCount; ++position)
    if (state.SourceTable.At(position).DevicePath == paths.front()) state.SelectedSource = position;
  // If the source is not listed there is no target table to show, and the text names the path
  // instead.
  if (state.SelectedSource == kNoSelection) return tables + "no " + paths.front();
  EnumerateTargetDrives(state, catalog);
  return tables + "target:\n" + RowsOf(state.TargetTable, state.TargetCount, paths);
}

TEST_F(LoopDrives, WithoutRootTheTablesAreTheSameAndLoopDevicesOverOneFileAreOneMedium) {
  if (!testing::Nobody()) GTEST_SKIP() << "the system has no user nobody";
  // The user may look at the folder and its files, as at their own images.
  ::chmod(dir.Path().c_str(), 0755);
  const std::string first = Attach();
  std::string why;
  // A second device over the file of the first: two paths, one medium.
  loops.push_back(testing::LoopDevice::Attach(dir.File("disk0.img"), {}, &why));
  ASSERT_TRUE(loops.back()) << why;
  const std::string sameFile = loops.back()->Path();
  testing::WriteFileBytes(dir.File("other.img"), std::vector<uint8_t>(2 << 20));
  // Twice the size and sectors of 4096 bytes, so this device's row differs from the others in more
  // than its path.
  loops.push_back(testing::LoopDevice::Attach(dir.File("other.img"), {4096}, &why));
  ASSERT_TRUE(loops.back()) << why;
  const std::string other = loops.back()->Path();
  for (const char* file : {"disk0.img", "other.img"}) ::chmod(dir.File(file).c_str(), 0644);

  const std::vector<std::string> paths = {first, sameFile, other};
  const std::string asRoot = TablesOf(paths);
  // With the first device as source, the target rows must begin with the other file's device: the
  // second device over the source's file is left out along with the source. The blank after the
  // path keeps a name like loop1 from matching loop10.
  EXPECT_NE(asRoot.find("target:\n" + other + " "), std::string::npos) << asRoot;
  EXPECT_EQ(asRoot.find("target:\n" + sameFile), std::string::npos) << asRoot;
  // The whole text must match, so numbers, models, sizes and flags are all found without root.
  EXPECT_EQ(testing::RunAsNobody([&] { return TablesOf(paths); }), asRoot);
}

}  // namespace
}  // namespace velkora
