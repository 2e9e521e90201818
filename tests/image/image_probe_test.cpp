// Image files as copy sources: what the probe makes of them.
#include <gtest/gtest.h>

#include <vector>

#include "image/discard_target.h"
#include "image/image_names.h"
#include "image/image_probe.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

TEST(ImageNames, TellTheKindOfANewTargetByNameAlone) {
  for (const char* name : {"Disk.IMGC", "/x/disk.imgc", "a.b.ImgC"}) EXPECT_TRUE(IsCompressedImageName(name)) << name;
  for (const char* name : {"disk.img", "disk.bin", "disk", "/dir.imgc/disk", "disk.imgc.bak"})
    EXPECT_FALSE(IsCompressedImageName(name)) << name;
  for (const char* name : {"null.img", "/tmp/NULL.IMG", "Null.Imgc"}) EXPECT_TRUE(IsDiscardTargetName(name)) << name;
  for (const char* name : {"null.img.x", "xnull.img", "/null.img/disk.img", ""})
    EXPECT_FALSE(IsDiscardTargetName(name)) << name;
  const std::vector<std::pair<std::string, ImageKind>> targets = {{"/x/Disk.IMGC", ImageKind::Compressed},
                                                                  {"NULL.imgc", ImageKind::Discard},
                                                                  {"null.img", ImageKind::Discard},
                                                                  {"disk.img", ImageKind::Raw},
                                                                  {"disk.imgc.bak", ImageKind::Raw}};
  for (const auto& [name, kind] : targets) EXPECT_EQ(TargetKindOfName(name), kind) << name;
}

TEST(ProbeImage, DescribesARawImageLikeADriveOfHalfKilobyteSectors) {
  TempDir dir;
  struct Case {
    size_t size;
    int64_t lba;
  };
  for (const Case& c : {Case{1, 1}, Case{511, 1}, Case{512, 1}, Case{1000, 2}, Case{1048576, 2048}}) {
    const std::string path = dir.File("disk" + std::to_string(c.size) + ".bin");
    WriteFileBytes(path, std::vector<uint8_t>(c.size, 9));
    Result<ProbedImage> probed = ProbeImage(path);
    ASSERT_TRUE(probed) << c.size;
    const TDeviceTable& entry = probed->entry;
    EXPECT_EQ(entry.IdentifyData.Model, "RAW disk" + std::to_string(c.size) + ".bin");
    EXPECT_EQ(entry.IdentifyData.LBA, c.lba);
    EXPECT_EQ(entry.IdentifyData.SectorSize, 512);
    EXPECT_EQ(entry.IdentifyData.BusType, 200);
    EXPECT_EQ(entry.IdentifyData.MaximumSectorsTransfer, 65536);
    EXPECT_EQ(entry.FileSize, static_cast<int64_t>(c.size));
    EXPECT_EQ(entry.FilePath, path);
    EXPECT_TRUE(entry.IsFile);
    EXPECT_EQ(entry.Kind, ImageKind::Raw);
    EXPECT_TRUE(entry.DevicePath.empty());
  }
}

TEST(ProbeImage, RefusesEmptyAndMissingFilesWithTheReason) {
  TempDir dir;
  WriteFileBytes(dir.File("empty.img"), {});
  const Result<ProbedImage> empty = ProbeImage(dir.File("empty.img"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.Error().code, 0);
  EXPECT_EQ(empty.Error().text, kUnreadableImageText);
  const Result<ProbedImage> missing = ProbeImage(dir.File("missing.img"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.Error().code, ENOENT);
}

TEST(ProbeImage, RefusesCompressedDownloadsByTheirContentWhateverTheirName) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> first;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"disk.img.gz", {0x1f, 0x8b, 8, 0}, "gzip"},           {"disk.img", {0xfd, '7', 'z', 'X', 'Z', 0}, "xz"},
      {"disk.imgc", {0x28, 0xb5, 0x2f, 0xfd, 0x24}, "zstd"}, {"disk.bz2", {'B', 'Z', 'h', '9', '1', 'A'}, "bzip2"},
      {"disk.zip", {'P', 'K', 3, 4, 20, 0}, "zip"},          {"empty.zip", {'P', 'K', 5, 6, 0, 0}, "zip"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.first;
    bytes.resize(8192, 0x55);
    WriteFileBytes(dir.File(c.name), bytes);
    const Result<ProbedImage> probed = ProbeImage(dir.File(c.name));
    ASSERT_FALSE(probed) << c.name;
    EXPECT_EQ(probed.Error().text, dir.File(c.name) + " is a " + c.kind + "-compressed file: decompress it first");
  }
  // Bytes that only begin like one are an ordinary raw image.
  for (const std::vector<uint8_t>& first : {std::vector<uint8_t>{'B', 'Z', 'h', 'x'}, std::vector<uint8_t>{0x1f}}) {
    WriteFileBytes(dir.File("raw.img"), first);
    EXPECT_TRUE(ProbeImage(dir.File("raw.img")));
  }
}

// Loop devices are Linux's; the Windows build runs the tests above under Wine.
#if !defined(_WIN32)
TEST(ProbeImage, ReadsABlockDeviceNodeAsARawImageOfTheDevicesSize) {
  if (!RunningAsRoot() || !WhyNoLoopDevices().empty()) GTEST_SKIP() << "needs loop devices";
  TempDir dir;
  WriteFileBytes(dir.File("backing.img"), std::vector<uint8_t>(3 << 20, 1));
  std::string why;
  auto loop = LoopDevice::Attach(dir.File("backing.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  const Result<ProbedImage> probed = ProbeImage(loop->Path());
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->entry.FileSize, 3 << 20);
  EXPECT_EQ(probed->entry.IdentifyData.LBA, (3 << 20) / 512);
}
#endif

}  // namespace
}  // namespace velkora::testing
