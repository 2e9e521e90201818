// Image files as copy sources: what the probe makes of them.
#include <gtest/gtest.h>

#include <vector>

#include "image/discard_target.h"
#include "image/image_names.h"
#include "image/image_probe.h"
#include "image/lz4_image.h"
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

#if !defined(_WIN32)
// The containers are made by their own tools, and read where the build has their libraries.
TEST(ProbeImage, TakesTheKindFromTheContentWhateverTheNameAndTheSizeWhereTheContainerRecordsIt) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("disk.img"), 3 << 20));
  const std::string disk = dir.File("disk.img");
  struct Case {
    std::string name;
    std::vector<std::string> make;  // writes the file named last from disk.img
    ImageKind kind;
    int64_t size;  // kUnknownSize where the container records none
  };
  const std::vector<Case> cases = {
      {"a.img.xz", {"sh", "-c", "xz -T2 -c \"$0\" > \"$1\"", disk}, ImageKind::Xz, 3 << 20},
      {"a.img.zst", {"zstd", "-q", "-1", disk, "-o"}, ImageKind::Zstd, 3 << 20},
      {"a.img.gz", {"sh", "-c", "gzip -c \"$0\" > \"$1\"", disk}, ImageKind::Gzip, kUnknownSize},
      {"a.img.bz2", {"sh", "-c", "bzip2 -c \"$0\" > \"$1\"", disk}, ImageKind::Bzip2, kUnknownSize},
      {"a.zip", {"zip", "-q", "-j"}, ImageKind::Zip, 3 << 20},
      {"xz-named.img", {"sh", "-c", "xz -c \"$0\" > \"$1\"", disk}, ImageKind::Xz, 3 << 20},
      // lz4 records the size only when asked to, in every frame of the file.
      {"a.img.lz4", {"lz4", "-q", "--content-size", disk}, kLz4Kind, 3 << 20},
      {"b.img.lz4", {"lz4", "-q", disk}, kLz4Kind, kUnknownSize},
      {"lz4-named.img", {"lz4", "-q", "--content-size", disk}, kLz4Kind, 3 << 20},
      {"two-frames.img.lz4",
       {"sh", "-c", "(lz4 -q --content-size -c \"$0\"; lz4 -q --content-size -c \"$0\") > \"$1\"", disk},
       kLz4Kind,
       6 << 20},

      {"one-without.img.lz4",
       {"sh", "-c", "(lz4 -q --content-size -c \"$0\"; lz4 -q -c \"$0\") > \"$1\"", disk},
       kLz4Kind,
       kUnknownSize},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = c.make;
    command.push_back(dir.File(c.name));
    if (c.kind == ImageKind::Zip) command.push_back(disk);
    ASSERT_TRUE(RunCommand(command).Ok()) << c.name;
    const Result<ProbedImage> probed = ProbeImage(dir.File(c.name));
    ASSERT_TRUE(probed) << c.name << ": " << probed.Error().text;
    EXPECT_EQ(probed->entry.Kind, c.kind) << c.name;
    EXPECT_EQ(probed->entry.FileSize, c.size) << c.name;
    EXPECT_EQ(probed->nameKind, c.name.ends_with("-named.img") ? ImageKind::Raw : c.kind) << c.name;
  }
  // Describing an lz4 file walks its frames and blocks, up to 16,384 of
  // them: past that, its size shows at its end.
  WriteFileBytes(dir.File("sector.img"), std::vector<uint8_t>(512, 7));
  ASSERT_TRUE(RunCommand({"lz4", "-q", "--content-size", dir.File("sector.img"), dir.File("sector.img.lz4")}).Ok());
  const std::vector<uint8_t> frame = ReadFileBytes(dir.File("sector.img.lz4"));
  std::vector<uint8_t> frames;
  for (int i = 0; i < 10000; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  WriteFileBytes(dir.File("many.img.lz4"), frames);
  const Result<ProbedImage> many = ProbeImage(dir.File("many.img.lz4"));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->entry.Kind, kLz4Kind);
  EXPECT_EQ(many->entry.FileSize, kUnknownSize);
  // Bytes that only begin like a container are an ordinary raw image.
  for (const std::vector<uint8_t>& first : {std::vector<uint8_t>{'B', 'Z', 'h', 'x'}, std::vector<uint8_t>{0x1f},
                                            std::vector<uint8_t>{0x04, 0x22, 0x4d, 0x18, 0xff, 0x70}}) {
    WriteFileBytes(dir.File("raw.img"), first);
    const Result<ProbedImage> probed = ProbeImage(dir.File("raw.img"));
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->entry.Kind, ImageKind::Raw);
  }
}
#else
TEST(ProbeImage, AContainerThisBuildCannotReadIsRefusedNeverTakenForRaw) {
  TempDir dir;
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> containers = {
      {{0xfd, '7', 'z', 'X', 'Z', 0}, "xz"},
      {{0x04, 0x22, 0x4d, 0x18, 0x64, 0x70, 0xb9}, "lz4"},
  };
  for (auto [bytes, name] : containers) {
    bytes.resize(8192, 0x55);
    WriteFileBytes(dir.File("disk.img"), bytes);
    const Result<ProbedImage> probed = ProbeImage(dir.File("disk.img"));
    ASSERT_FALSE(probed) << name;
    EXPECT_EQ(probed.Error().text,
              dir.File("disk.img") + " is compressed with " + name + ", which this build cannot read");
  }
}
#endif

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
