// Image files as copy sources: what the probe makes of them.
#include <gtest/gtest.h>

#include <vector>

#include "image/image_names.h"
#include "image/image_probe.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

TEST(ImageNames, TellCompressedAndDiscardTargetsByNameAlone) {
  for (const char* name : {"Disk.IMGC", "/x/disk.imgc", "a.b.ImgC"}) EXPECT_TRUE(IsCompressedImageName(name)) << name;
  for (const char* name : {"disk.img", "disk.bin", "disk", "/dir.imgc/disk", "disk.imgc.bak"})
    EXPECT_FALSE(IsCompressedImageName(name)) << name;
  for (const char* name : {"null.img", "/tmp/NULL.IMG", "Null.Imgc"}) EXPECT_TRUE(IsDiscardTargetName(name)) << name;
  for (const char* name : {"null.img.x", "xnull.img", "/null.img/disk.img", ""})
    EXPECT_FALSE(IsDiscardTargetName(name)) << name;
}

TEST(ProbeImageFile, DescribesARawImageLikeADriveOfHalfKilobyteSectors) {
  TempDir dir;
  struct Case {
    size_t size;
    int64_t lba;
  };
  for (const Case& c : {Case{1, 1}, Case{511, 1}, Case{512, 1}, Case{1000, 2}, Case{1048576, 2048}}) {
    const std::string path = dir.File("disk" + std::to_string(c.size) + ".bin");
    WriteFileBytes(path, std::vector<uint8_t>(c.size, 9));
    TDeviceTable entry;
    entry.DevicePath = "left over";
    ASSERT_TRUE(ProbeImageFile(path, entry)) << c.size;
    EXPECT_EQ(entry.IdentifyData.Model, "RAW disk" + std::to_string(c.size) + ".bin");
    EXPECT_EQ(entry.IdentifyData.LBA, c.lba);
    EXPECT_EQ(entry.IdentifyData.SectorSize, 512);
    EXPECT_EQ(entry.IdentifyData.BusType, 200);
    EXPECT_EQ(entry.IdentifyData.MaximumSectorsTransfer, 65536);
    EXPECT_EQ(entry.FileSize, static_cast<int64_t>(c.size));
    EXPECT_EQ(entry.FilePath, path);
    EXPECT_TRUE(entry.IsFile);
    EXPECT_FALSE(entry.IsCompressed);
    EXPECT_TRUE(entry.DevicePath.empty());
  }
}

TEST(ProbeImageFile, RefusesEmptyAndMissingFilesWithTheReason) {
  TempDir dir;
  WriteFileBytes(dir.File("empty.img"), {});
  TDeviceTable entry;
  int error = -1;
  EXPECT_FALSE(ProbeImageFile(dir.File("empty.img"), entry, &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(ProbeImageFile(dir.File("missing.img"), entry, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(ProbeImageFile, ReadsABlockDeviceNodeAsARawImageOfTheDevicesSize) {
  if (!RunningAsRoot() || !WhyNoLoopDevices().empty()) GTEST_SKIP() << "needs loop devices";
  TempDir dir;
  WriteFileBytes(dir.File("backing.img"), std::vector<uint8_t>(3 << 20, 1));
  std::string why;
  auto loop = LoopDevice::Attach(dir.File("backing.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  TDeviceTable entry;
  ASSERT_TRUE(ProbeImageFile(loop->path(), entry));
  EXPECT_EQ(entry.FileSize, 3 << 20);
  EXPECT_EQ(entry.IdentifyData.LBA, (3 << 20) / 512);
}

}  // namespace
}  // namespace velkora::testing
