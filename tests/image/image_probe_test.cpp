// Image files as copy sources: what the probe makes of them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "image/content_signature.h"
#include "image/discard_target.h"
#include "image/image_names.h"
#include "image/image_probe.h"
#include "image/lz4_image.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

// Case does not matter, and only the end of the last path component counts: "/dir.imgc/disk" and
// "disk.imgc.bak" are no compressed images.
TEST(ImageNames, TellTheKindOfANewTargetByNameAlone) {
  for (const char* name : {"Disk.IMGC", "/x/disk.imgc", "a.b.ImgC"}) EXPECT_TRUE(IsCompressedImageName(name)) << name;
  for (const char* name : {"disk.img", "disk.bin", "disk", "/dir.imgc/disk", "disk.imgc.bak"})
    EXPECT_FALSE(IsCompressedImageName(name)) << name;
  // A discard name is the whole file name, null.img or null.imgc, so "xnull.img" and a folder
  // called null.img do not match.
  for (const char* name : {"null.img", "/tmp/NULL.IMG", "Null.Imgc"}) EXPECT_TRUE(IsDiscardTargetName(name)) << name;
  for (const char* name : {"null.img.x", "xnull.img", "/null.img/disk.img", ""})
    EXPECT_FALSE(IsDiscardTargetName(name)) << name;
  // "NULL.imgc" passes both checks above, and the discard kind wins; a name that neither check
  // takes is raw here, such as "disk.img".
  const std::vector<std::pair<std::string, ImageKind>> targets = {{"/x/Disk.IMGC", ImageKind::Compressed},
                                                                  {"NULL.imgc", ImageKind::Discard},
                                                                  {"null.img", ImageKind::Discard},
                                                                  {"disk.img", ImageKind::Raw},
                                                                  {"disk.imgc.bak", ImageKind::Raw}};
  for (const auto& [name, kind] : targets) EXPECT_EQ(TargetKindOfName(name), kind) << name;
}

// Only the last extension counts: "disk.zst.imgc" and "disk.bz2.img" are written as their ending
// says, and a folder named x.zip has no say.
TEST(ImageNames, RefuseATargetNameOfAContainerThisBuildCannotWrite) {
  struct Case {
    std::string name;
    std::string word;  // the container this build cannot write; empty where the name is written as it says
  };
  // zstd, xz, gzip and lz4 are written by every build, Windows' too.
  const std::vector<Case> cases = {
      {"disk.img.zst", ""}, {"/x/DISK.XZ", ""},      {"disk.gz", ""},      {"disk.img.bz2", "bzip2"},
      {"Disk.Zip", "zip"},  {"disk.img.lz4", ""},    {"disk.img", ""},     {"disk.zst.imgc", ""},
      {"null.img", ""},     {"/x.zip/disk.img", ""}, {"disk.bz2.img", ""}, {".zst", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refusal = UnwritableTargetName(c.name);
    if (c.word.empty()) {
      // gtest evaluates the streamed message only when the check fails, so refusal is dereferenced
      // only when it holds a value.
      EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
    } else {
      // value_or turns an absent refusal into a failed comparison instead of reading an empty
      // optional.
      EXPECT_EQ(refusal.value_or(""), c.name + ": this build cannot write " + c.word + "-compressed images");
    }
  }
}

// A container is taken by its content only where its header is valid:
// anything else that merely begins with its magic bytes is a raw image's
// business (or its name's).
TEST(KindByContent, TakesAContainerOnlyOnAValidHeader) {
  using Bytes = std::vector<uint8_t>;
  // The sixth byte gives the window size, its upper five bits being an exponent above 2^10. In the
  // cases below 0xa8 gives 21, so 2^31 or 2 GiB, and is taken; 0xb0 gives 22, so 4 GiB, and is
  // not. The 0x0c in place of 0x04 sets the bit that the format reserves.
  const Bytes frame = {0x28, 0xb5, 0x2f, 0xfd, 0x04, 0x58, 0x19, 0x00, 0x00, 'a', 'b', 'c'};
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
      for (const uint8_t byte : part) bytes.push_back(byte);
    return bytes;
  };
  // Builds one skippable frame: a magic whose first byte may be 0x50 to 0x5f, a four-byte length
  // with the lowest byte first, then the content. Only the lowest length byte is filled, so the
  // content must stay under 256 bytes.
  const auto skippable = [&joined](uint8_t last, const Bytes& content) {
    return joined({{last, 0x2a, 0x4d, 0x18, static_cast<uint8_t>(content.size()), 0, 0, 0}, content});
  };
  // Stops before the four-byte check of the flags, so that each case can add the right one, a
  // damaged one or none.
  const Bytes xz = {0xfd, '7', 'z', 'X', 'Z', 0, 0, 0x04};
  // The top two bits of 0x64 are the version, 01; the case with 0x24 has 00 there and is refused.
  // 0x70 picks the block size, and 0x30 is a value the format does not define.
  const Bytes lz4 = {0x04, 0x22, 0x4d, 0x18, 0x64, 0x70, 0xb9};
  struct Case {
    std::string what;
    Bytes bytes;
    // nullopt means that the bytes settle nothing, which is not the same as Raw: the name can
    // still decide.
    std::optional<ImageKind> kind;
  };
  // Cut input is judged in two ways. A container's magic alone is not enough, but after a complete
  // skippable frame a header cut by the end of the bytes still counts: 8 + 21 + 3 makes 32 bytes,
  // and the next magic has only begun. A skippable magic without its full length field does not
  // count.
  const std::vector<Case> cases = {
      {"gzip", {0x1f, 0x8b, 8, 0, 0, 0, 0, 0}, ImageKind::Gzip},
      {"gzip with its file name", {0x1f, 0x8b, 8, 0x08}, ImageKind::Gzip},
      {"gzip magic, method 0", {0x1f, 0x8b, 0, 0, 0x55, 0x55}, std::nullopt},
      {"gzip magic, a reserved flag", {0x1f, 0x8b, 8, 0x20}, std::nullopt},
      {"gzip magic alone", {0x1f, 0x8b}, std::nullopt},
      {"zstd frame", frame, ImageKind::Zstd},
      {"zstd single-segment frame", {0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x03, 'a', 'b', 'c'}, ImageKind::Zstd},
      {"zstd frame of a 2 GiB window", {0x28, 0xb5, 0x2f, 0xfd, 0x04, 0xa8}, ImageKind::Zstd},
      {"zstd magic, a 4 GiB window", {0x28, 0xb5, 0x2f, 0xfd, 0x04, 0xb0}, std::nullopt},
      {"zstd magic, the reserved bit", {0x28, 0xb5, 0x2f, 0xfd, 0x0c, 0x58}, std::nullopt},
      {"zstd magic alone", {0x28, 0xb5, 0x2f, 0xfd}, std::nullopt},
      {"a skippable frame, then a frame (pzstd)", joined({skippable(0x50, {4, 0, 0, 0}), frame}), ImageKind::Zstd},
      {"two skippable frames, then a frame", joined({skippable(0x5f, {}), skippable(0x53, {1, 2}), frame}),
       ImageKind::Zstd},
      {"skippable frames alone", joined({skippable(0x50, {'a'}), skippable(0x5f, {})}), ImageKind::Zstd},
      {"a skippable frame past the bytes read", {0x50, 0x2a, 0x4d, 0x18, 0, 0, 1, 0, 'x', 'y'}, ImageKind::Zstd},
      {"a skippable frame, then a header the bytes read cut",
       joined({skippable(0x50, Bytes(21, 7)), {0x28, 0xb5, 0x2f}}), ImageKind::Zstd},
      {"a skippable frame, then raw bytes", joined({skippable(0x50, {4, 0, 0, 0}), Bytes(12, 0)}), std::nullopt},
      {"a skippable frame, then a damaged frame header",
       joined({skippable(0x50, {}), {0x28, 0xb5, 0x2f, 0xfd, 0x0c, 0x58, 0, 0}}), std::nullopt},
      {"skippable magic without its length", {0x50, 0x2a, 0x4d, 0x18, 4, 0}, std::nullopt},
      {"lz4 frame", lz4, kLz4Kind},
      {"lz4 magic, version 0", {0x04, 0x22, 0x4d, 0x18, 0x24, 0x70, 0xb9}, std::nullopt},
      {"lz4 magic, a block size it does not know", {0x04, 0x22, 0x4d, 0x18, 0x64, 0x30, 0xb9}, std::nullopt},
      {"a skippable frame, then an lz4 frame", joined({skippable(0x5a, {'a', 'b', 'c'}), lz4}), kLz4Kind},
      {"two skippable frames, then an lz4 frame", joined({skippable(0x5f, {}), skippable(0x50, {1}), lz4}), kLz4Kind},
      {"a skippable frame, then an lz4 header the bytes read cut",
       joined({skippable(0x50, Bytes(21, 7)), {0x04, 0x22, 0x4d}}), kLz4Kind},
      {"a skippable frame, then a damaged lz4 header",
       joined({skippable(0x50, {}), {0x04, 0x22, 0x4d, 0x18, 0xff, 0x70, 0}}), std::nullopt},
      {"xz", joined({xz, {0xe6, 0xd6, 0xb4, 0x46}}), ImageKind::Xz},
      {"xz magic, a damaged flags check", joined({xz, {0xe6, 0xd6, 0xb4, 0x47}}), std::nullopt},
      {"xz magic, reserved flags with their check",
       {0xfd, '7', 'z', 'X', 'Z', 0, 0, 0x14, 0x82, 0xc6, 0x03, 0x5b},
       std::nullopt},
      {"xz magic alone", xz, std::nullopt},
      {"bzip2", {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x19}, ImageKind::Bzip2},
      {"empty bzip2", {'B', 'Z', 'h', '1', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}, ImageKind::Bzip2},
      {"BZh9 and text", {'B', 'Z', 'h', '9', 't', 'e', 'x', 't', '.', '.', '.'}, std::nullopt},
      {"BZh0", {'B', 'Z', 'h', '0', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}, std::nullopt},
      {"zip of a deflated file", {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0}, ImageKind::Zip},
      {"zip of a stored file", {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0}, ImageKind::Zip},
      {"zip of an xz file", {'P', 'K', 3, 4, 63, 0, 0, 0, 95, 0, 0, 0}, ImageKind::Zip},
      {"zip magic, no known method", {'P', 'K', 3, 4, 20, 0, 0, 0, 0x42, 0x42, 0, 0}, std::nullopt},
      {"empty zip", {'P', 'K', 5, 6, 0, 0, 0, 0}, ImageKind::Zip},
      {"compressed image",
       joined({{17}, Bytes{'V', 'e', 'l', 'k', 'o', 'r', 'a', 'n', 'd', 'i', 'm', 'a', 's', 't', 'r', 'i', 'x'}}),
       ImageKind::Compressed},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Holds each case to the size of a signature, so that no expected kind rests on bytes beyond
    // it.
    ASSERT_LE(c.bytes.size(), static_cast<size_t>(kSignatureBytes)) << c.what;
    EXPECT_EQ(KindByContent(c.bytes), c.kind) << c.what;
  }
}

// Skippable frames begin zstd and lz4 streams alike: the frame after them
// decides, and where the bytes read show none, the name, else zstd.
TEST(KindByContent, TellsZstdFromLz4ByTheFrameAfterSkippableFramesElseByTheName) {
  using Bytes = std::vector<uint8_t>;
  // Ten bytes: the magic, a length of 2 and two bytes of content. What the lambda below appends
  // thus begins at offset 10, exactly where the next frame is looked for.
  const Bytes skippable = {0x50, 0x2a, 0x4d, 0x18, 2, 0, 0, 0, 'i', 'x'};
  const auto then = [&skippable](const Bytes& after) {
    Bytes bytes = skippable;
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
  };
  const Bytes zstdFrame = then({0x28, 0xb5, 0x2f, 0xfd, 0x04, 0x58, 0x19, 0x00});
  const Bytes lz4Frame = then({0x04, 0x22, 0x4d, 0x18, 0x64, 0x70, 0xb9});
  // The length bytes 0, 0, 1, 0 say 65536, but only two bytes of content follow, so the next frame
  // lies outside what can be seen and the name must decide.
  const Bytes pastTheBytes = {0x5a, 0x2a, 0x4d, 0x18, 0, 0, 1, 0, 'x', 'y'};
  const Bytes alone = then({0x50, 0x2a, 0x4d, 0x18, 0, 0, 0, 0});
  // Holds three of the four magic bytes of the second frame, not enough to know what it is.
  const Bytes nextHeaderCut = then({0x5f, 0x2a, 0x4d});
  struct Case {
    std::string what;
    Bytes bytes;
    std::string path;
    ImageKind kind;
  };
  // Only the ending of the last path component counts, in either case: "/x/DISK.IMG.LZ4" is lz4,
  // while "/x.lz4/disk.img" is not.
  const std::vector<Case> cases = {
      {"a zstd frame, whatever the name", zstdFrame, "disk.img.lz4", ImageKind::Zstd},
      {"an lz4 frame, whatever the name", lz4Frame, "disk.img.zst", kLz4Kind},
      {"an lz4 frame, an ordinary name", lz4Frame, "disk.img", kLz4Kind},
      {"a skippable frame past the bytes read, named .lz4", pastTheBytes, "/x/DISK.IMG.LZ4", kLz4Kind},
      {"a skippable frame past the bytes read, named .zst", pastTheBytes, "disk.img.zst", ImageKind::Zstd},
      {"a skippable frame past the bytes read, an ordinary name", pastTheBytes, "disk.img", ImageKind::Zstd},
      {"a skippable frame past the bytes read, no name", pastTheBytes, "", ImageKind::Zstd},
      {"a skippable frame in a folder named .lz4", pastTheBytes, "/x.lz4/disk.img", ImageKind::Zstd},
      {"skippable frames alone, named .lz4", alone, "disk.img.lz4", kLz4Kind},
      {"skippable frames alone, an ordinary name", alone, "disk.img", ImageKind::Zstd},
      {"a skippable frame, then one the bytes read cut, named .lz4", nextHeaderCut, "disk.lz4", kLz4Kind},
  };
  for (const Case& c : cases) EXPECT_EQ(KindByContent(c.bytes, c.path), c.kind) << c.what;
}

TEST(ProbeImage, DescribesARawImageLikeADriveOfHalfKilobyteSectors) {
  TempDir dir;
  struct Case {
    size_t size;
    int64_t lba;
  };
  // The LBA is the size in sectors rounded up, so a partial last sector counts: 511 bytes give 1
  // sector and 1000 give 2. FileSize keeps the exact byte count, so the LBA times 512 may be
  // larger than the file.
  for (const Case& c : {Case{1, 1}, Case{511, 1}, Case{512, 1}, Case{1000, 2}, Case{1048576, 2048}}) {
    const std::string path = dir.File("disk" + std::to_string(c.size) + ".bin");
    // Bytes of 9 begin none of the containers, so the kind falls to the name, and .bin is raw.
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
  // An empty file is there to be opened, so there is no system error to report; the code is 0 and
  // the text gives the reason. A missing file brings the system's own code.
  EXPECT_EQ(empty.Error().code, 0);
  EXPECT_EQ(empty.Error().text, kUnreadableImageText);
  const Result<ProbedImage> missing = ProbeImage(dir.File("missing.img"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.Error().code, ENOENT);
}

// The containers are made by their own tools, which Windows lacks under Wine
// (there tests/windows/velkora_matches_linux.sh reads the Linux build's).
#if !defined(_WIN32)
TEST(ProbeImage, TakesTheKindFromTheContentWhateverTheNameAndTheSizeWhereTheContainerRecordsIt) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("disk.img"), 3 << 20));
  const std::string disk = dir.File("disk.img");
  struct Case {
    std::string name;
    // The output path is appended when the command is run. In the sh commands the disk path
    // becomes $0 and the output $1, so that a tool writing to standard output can be redirected.
    std::vector<std::string> make;  // writes the file named last from disk.img
    ImageKind kind;
    int64_t size;  // kUnknownSize where the container records none
  };
  // The size of an lz4 file is the sum over its frames, so two frames of 3 MiB give 6 MiB; a
  // single frame without a recorded size makes the total unknown.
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
      // A skippable frame before the first: lz4 by its content, whatever the name.
      {"skippable-lz4-named.img",
       {"sh", "-c", "(printf 'Z*M\\030\\003\\0\\0\\0abc'; lz4 -q --content-size -c \"$0\") > \"$1\"", disk},
       kLz4Kind,
       3 << 20},
      {"one-without.img.lz4",
       {"sh", "-c", "(lz4 -q --content-size -c \"$0\"; lz4 -q -c \"$0\") > \"$1\"", disk},
       kLz4Kind,
       kUnknownSize},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = c.make;
    command.push_back(dir.File(c.name));
    // zip takes the archive's name first and its input after it, so the disk goes behind the
    // output path.
    if (c.kind == ImageKind::Zip) command.push_back(disk);
    ASSERT_TRUE(RunCommand(command).Ok()) << c.name;
    const Result<ProbedImage> probed = ProbeImage(dir.File(c.name));
    ASSERT_TRUE(probed) << c.name << ": " << probed.Error().text;
    EXPECT_EQ(probed->entry.Kind, c.kind) << c.name;
    EXPECT_EQ(probed->entry.FileSize, c.size) << c.name;
    // nameKind is what the name alone says. The files ending in -named.img look raw by name, so it
    // differs from Kind there; for the others both agree.
    EXPECT_EQ(probed->nameKind, c.name.ends_with("-named.img") ? ImageKind::Raw : c.kind) << c.name;
  }
  // Describing an lz4 file walks its frames and blocks, up to 16,384 of
  // them: past that, its size shows at its end.
  WriteFileBytes(dir.File("sector.img"), std::vector<uint8_t>(512, 7));
  ASSERT_TRUE(RunCommand({"lz4", "-q", "--content-size", dir.File("sector.img"), dir.File("sector.img.lz4")}).Ok());
  const std::vector<uint8_t> frame = ReadFileBytes(dir.File("sector.img.lz4"));
  std::vector<uint8_t> frames;
  // Each frame holds one sector and so has at least one block: 10,000 frames with their blocks
  // come to 20,000 or more, beyond the limit of 16,384, while the frames alone would stay below
  // it.
  for (int i = 0; i < 10000; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  WriteFileBytes(dir.File("many.img.lz4"), frames);
  const Result<ProbedImage> many = ProbeImage(dir.File("many.img.lz4"));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->entry.Kind, kLz4Kind);
  // Each frame does record its 512 bytes, but the walk ends before the sum is complete, and a
  // partial sum would be too small.
  EXPECT_EQ(many->entry.FileSize, kUnknownSize);
  // Bytes that only begin like a container are an ordinary raw image, or
  // what their name says.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> rawStarts = {
      {"raw.img", {'B', 'Z', 'h', 'x'}},
      {"raw.img", {0x1f}},
      {"raw.img", {0x1f, 0x8b, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}},
      {"raw.img", {0x28, 0xb5, 0x2f, 0xfd, 0x0c, 0x58, 0x19, 0x00, 0x00, 0x61}},
      {"raw.img", {0x04, 0x22, 0x4d, 0x18, 0xff, 0x70}},
      {"raw.img.gz", {0x1f, 0x8b, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}},
      {"raw.img.lz4", {0x04, 0x22, 0x4d, 0x18, 0xff, 0x70}},
  };
  for (const auto& [name, first] : rawStarts) {
    std::vector<uint8_t> bytes = first;
    // Pads each start to 4096 bytes with a value that completes none of the headers, so the raw
    // ones all have the same size to check.
    bytes.resize(4096, 0x5a);
    WriteFileBytes(dir.File(name), bytes);
    const Result<ProbedImage> probed = ProbeImage(dir.File(name));
    ASSERT_TRUE(probed) << name;
    // As the content settles nothing, the kind has to be the one the name gives: raw.img stays
    // raw, raw.img.gz is gzip and raw.img.lz4 is lz4.
    EXPECT_EQ(probed->entry.Kind, SourceKindOfName(name)) << name;
    EXPECT_EQ(probed->entry.FileSize, probed->entry.Kind == ImageKind::Raw ? 4096 : kUnknownSize) << name;
  }
}
#endif

// Loop devices are Linux's; the Windows build runs the tests above under Wine.
#if !defined(_WIN32)
TEST(ProbeImage, ReadsABlockDeviceNodeAsARawImageOfTheDevicesSize) {
  // Attaching a loop device needs root and a system that offers them; elsewhere the test is
  // skipped rather than failed.
  if (!RunningAsRoot() || !WhyNoLoopDevices().empty()) GTEST_SKIP() << "needs loop devices";
  TempDir dir;
  WriteFileBytes(dir.File("backing.img"), std::vector<uint8_t>(3 << 20, 1));
  std::string why;
  auto loop = LoopDevice::Attach(dir.File("backing.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  const Result<ProbedImage> probed = ProbeImage(loop->Path());
  ASSERT_TRUE(probed);
  // stat reports a size of 0 for a block device on Linux, so the 3 MiB have to come from the
  // device itself. They make 6144 sectors of 512 bytes.
  EXPECT_EQ(probed->entry.FileSize, 3 << 20);
  EXPECT_EQ(probed->entry.IdentifyData.LBA, (3 << 20) / 512);
}
#endif

}  // namespace
}  // namespace velkora::testing
