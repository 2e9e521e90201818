// What drives say about themselves: replayed device trees of disks these
// machines lack, and real loop devices.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/device_text.h"
#include "common/drive_row.h"
#include "devices/drive_identification.h"
#include "platform/block_device.h"
#include "test_support.h"

namespace velkora {
namespace {

// Checks how IdentifyDevice fills a drive's record from two sources: the sector size and length
// come from a DriveAnswers object, the names, bus and flags from sysfs. For the replayed trees
// NodeAnswers supplies the first part, with values and errors a test can set. The loop device test
// uses a real device instead, and compares what DeviceTreeAnswers reads from sysfs with what the
// opened node says. The records then go on to the row and description texts.
constexpr char kTrees[] = VELKORA_SYSFS_TREES;

// The two answers of the node, as a drive of the replayed tree would give them.
struct NodeAnswers final : platform::DriveAnswers {
  int64_t bytesPerSector = 512;
  int64_t length = 0;
  int sectorError = 0;
  int lengthError = 0;
  // With an error set, the caller's variable is left alone and the error returned; otherwise the
  // comma expression stores the value and returns 0.
  int BytesPerSector(int64_t& bytes) const override { return sectorError ? sectorError : (bytes = bytesPerSector, 0); }
  int Length(int64_t& bytes) const override { return lengthError ? lengthError : (bytes = length, 0); }
};

TEST(IdentifyDevice, ReplayedDisksGiveBusModelFirmwareSerialAndFlags) {
  struct Case {
    const char* tree;
    const char* disk;
    std::string bus, model, firmware, serial;
    bool removable;
    uint8_t ideSlave;
    int64_t largestTransfer;
  };
  // The NVMe disk and the SD card have no vendor, so their models begin with the blank that would
  // join vendor and model.
  const std::vector<Case> cases = {
      {"usb_stick", "sdb", "USB", "SanDisk Cruzer Blade", "1.00", "4C530001230512109385", true, 0, 250},
      {"sata_disk", "sda", "SATA", "ATA Samsung SSD 860", "4B6Q", "S3Z9NB0K123456A", false, 1, 250},
      {"nvme_disk", "nvme0n1", "UNKNOWN", " Samsung SSD 970 EVO Plus 1TB", "2B2QEXM7", "S4EWNX0R123456", false, 0, 250},
      {"sd_card", "mmcblk0", "SD", " SC32G", "", "0x1a2b3c4d", false, 0, 128},
  };
  for (const Case& c : cases) {
    const platform::Sysfs sysfs(std::string(kTrees) + "/" + c.tree);
    NodeAnswers answers;
    // 1 GiB in sectors of 512 bytes is the 2097152 sectors expected for each disk.
    answers.length = int64_t{1} << 30;
    TIdentifyDeviceData record;
    ASSERT_EQ(IdentifyDevice(answers, sysfs, c.disk, record), 0) << c.tree;
    EXPECT_EQ(BusTypeName(record.BusType), c.bus) << c.tree;
    EXPECT_EQ(record.Model, c.model) << c.tree;
    EXPECT_EQ(record.FW, c.firmware) << c.tree;
    EXPECT_EQ(record.SN, c.serial) << c.tree;
    EXPECT_EQ(record.RemovableMedia, c.removable) << c.tree;
    EXPECT_EQ(record.IsIDESlave, c.ideSlave) << c.tree;
    EXPECT_EQ(record.MaximumSectorsTransfer, c.largestTransfer) << c.tree;
    EXPECT_EQ(record.LBA, 2097152) << c.tree;
  }
}

TEST(IdentifyDevice, SectorSizeDecidesTheSectorCountsAndTheLargestTransfer) {
  struct Case {
    int64_t bytesPerSector;
    int64_t lba, sectorSize, largestTransfer;
  };
  // The NVMe tree allows 128 KiB per transfer.
  const std::vector<Case> cases = {{512, 8192, 512, 250}, {4096, 1024, 4096, 32}, {0, 0, 512, 250}};
  const platform::Sysfs sysfs(std::string(kTrees) + "/nvme_disk");
  // 4 MiB is 8192 sectors of 512 bytes or 1024 of 4096. 128 KiB would allow 256 sectors of 512,
  // but the record stops at 250; with 4096 it is 32. A drive that reports a sector size of 0 gets
  // no sectors, and 512 as its size.
  for (const Case& c : cases) {
    NodeAnswers answers;
    answers.bytesPerSector = c.bytesPerSector;
    answers.length = 4 << 20;
    TIdentifyDeviceData record;
    ASSERT_EQ(IdentifyDevice(answers, sysfs, "nvme0n1", record), 0);
    EXPECT_EQ(record.LBA, c.lba) << c.bytesPerSector;
    EXPECT_EQ(record.SectorSize, c.sectorSize) << c.bytesPerSector;
    EXPECT_EQ(record.MaximumSectorsTransfer, c.largestTransfer) << c.bytesPerSector;
  }
}

TEST(IdentifyDevice, FirstQueryFailingSkipsTheDriveAndALaterOneIsFatal) {
  const platform::Sysfs sysfs(std::string(kTrees) + "/usb_stick");
  TIdentifyDeviceData record;
  // A mark to show that a skipped drive leaves the record as it was.
  record.Model = "untouched";
  NodeAnswers noSectorSize;
  noSectorSize.sectorError = ENOTTY;
  // The cause, ENOTTY, is not passed on: -1 tells the caller to skip this drive and go on.
  EXPECT_EQ(IdentifyDevice(noSectorSize, sysfs, "sdb", record), -1);
  EXPECT_EQ(record.Model, "untouched");
  NodeAnswers noLength;
  noLength.lengthError = EIO;
  // Once the sector size is known, a failure comes back as its own error number, which ends the
  // listing.
  EXPECT_EQ(IdentifyDevice(noLength, sysfs, "sdb", record), EIO);
  // A disk the tree does not describe fails its first sysfs question.
  EXPECT_EQ(IdentifyDevice(NodeAnswers{}, sysfs, "sdx", record), ENOENT);
  EXPECT_EQ(DeviceAccessErrorText(ENOENT), "Error accessing device: No such file or directory");
}

TEST(DecodeSerialNumber, FortyHexDigitsBecomeTwentyCharacters) {
  // Two hex digits make a character and each pair of characters is swapped: 31 53 32 5A reads 1S2Z
  // and becomes S1Z2, with the blanks after it trimmed. Cutting this text at 8, 9 or 7 makes
  // serials of 40, 39 or 41 digits; only 40 valid hex digits are decoded, and anything else stays
  // as it is.
  const std::string eightBlanks = "2020202020202020202020202020202020202020";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3153325A" + eightBlanks.substr(8), "S1Z2"},
      {"3153325a" + eightBlanks.substr(8), "S1Z2"},
      {"3153325G" + eightBlanks.substr(8), "3153325G" + eightBlanks.substr(8)},
      {"3153325A" + eightBlanks.substr(9), "3153325A" + eightBlanks.substr(9)},
      {"3153325A" + eightBlanks.substr(7), "3153325A" + eightBlanks.substr(7)},
      {"WD-WCC4N1234567", "WD-WCC4N1234567"},
  };
  for (const auto& [serial, decoded] : cases) EXPECT_EQ(DecodeSerialNumber(serial), decoded) << serial;
}

// The parameter is the sector size in bytes that the loop device is attached with.
class LoopIdentification : public ::testing::TestWithParam<unsigned> {};

TEST_P(LoopIdentification, LoopDeviceIsAFileBackedDriveOfItsOwnSectorSize) {
  if (const std::string why = testing::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  const unsigned sectorSize = GetParam();
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(24 << 20));
  std::string why;
  auto loop = testing::LoopDevice::Attach(dir.File("disk.img"), {sectorSize}, &why);
  ASSERT_TRUE(loop) << why;
  int error = 0;
  auto node = platform::BlockDevice::Open(loop->Path(), &error);
  ASSERT_TRUE(node) << error;
  // Drops the leading "/dev/", since sysfs knows the disk by its bare name.
  const std::string name = loop->Path().substr(5);
  // The device tree answers as the node does, without the rights to open it.
  const platform::Sysfs sysfs;
  const DeviceTreeAnswers tree(sysfs, name);
  int64_t nodeSector = 0, treeSector = 0, nodeLength = 0, treeLength = 0;
  // The two error codes joined by OR are 0 only if both calls succeeded.
  ASSERT_EQ(node->BytesPerSector(nodeSector) | node->Length(nodeLength), 0);
  ASSERT_EQ(tree.BytesPerSector(treeSector) | tree.Length(treeLength), 0);
  EXPECT_EQ(treeSector, nodeSector);
  EXPECT_EQ(treeLength, nodeLength);

  TDeviceTableArray table;
  TDeviceTable& entry = table.At(1);
  entry.DevicePath = loop->Path();
  entry.DeviceNumber = 7;
  // The record is filled from the device tree alone; the opened node served just for the
  // comparison above.
  ASSERT_EQ(IdentifyDevice(tree, sysfs, name, entry.IdentifyData), 0);
  EXPECT_EQ(entry.IdentifyData.SectorSize, sectorSize);
  // 24 MiB is 49152 sectors of 512 bytes or 6144 of 4096.
  EXPECT_EQ(entry.IdentifyData.LBA, (24 << 20) / sectorSize);
  EXPECT_EQ(entry.IdentifyData.MaximumSectorsTransfer, 250);
  const ListRow row = DriveRowOf(entry);
  EXPECT_EQ(row.bus, "FBVIRTUAL");
  // A loop device has no model of its own, so the name of its backing file takes that place.
  EXPECT_EQ(row.model, "disk.img");
  // 25165824 bytes, cut after two decimals, for both sector sizes.
  EXPECT_EQ(row.capacity, "25.16 MB");
  EXPECT_EQ(DeviceDescription(table, 1), "[7]  disk.img        [25.16 MB]");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, LoopIdentification, ::testing::Values(512u, 4096u));

}  // namespace
}  // namespace velkora
