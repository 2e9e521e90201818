// The compressed image format on real files: header bytes, records, and the
// probe that describes an image by its header.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/compressed_image.h"
#include "image/image_probe.h"
#include "platform/file_io.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& area, size_t offset, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), area.begin() + offset);
}

// Writes one length byte and then the text, with no terminator: "1.01" at 256 gives 4 at 256 and
// the characters at 257 to 260. The length has a single byte, so callers must pass at most 255
// bytes.
void PutText(Bytes& area, size_t offset, const std::string& text) {
  area[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(area.data() + offset + 1, text.data(), text.size());
}

// Writes the lowest byte first, whatever the machine's byte order. The cast to unsigned comes
// before the shift, so a negative value lands as its two's complement bytes: -8 gives 0xF8 and
// then seven times 0xFF.
void PutNumber(Bytes& area, size_t offset, int64_t value) {
  for (size_t i = 0; i < 8; ++i) area[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// The drive that the header tests store and look for again. IsIDESlave is set although the header
// does not carry it, which lets the probe test see that it comes back as 0.
TDeviceTable KnownDrive() {
  TDeviceTable entry;
  entry.DevicePath = "/dev/sdb";
  TIdentifyDeviceData& id = entry.IdentifyData;
  id.Model = "Samsung SSD 870";
  id.FW = "2B6Q";
  id.SN = "S6PNNJ0R";
  id.LBA = 1953525168;
  id.SectorSize = 512;
  id.BusType = 11;
  id.MaximumSectorsTransfer = 256;
  id.RemovableMedia = true;
  id.IsIDESlave = 1;
  return entry;
}

// A header with the given numbers and texts, laid out field by field.
Bytes HeaderBytes(const std::string& model, int64_t lba, int64_t sectorSize) {
  // Starts from zeros, so the fields not set here, such as those at 768, 1024 and 1296, read as
  // empty texts and zero.
  Bytes header(4096);
  PutText(header, 0, "Velkorandimastrix");
  PutText(header, 256, "1.01");
  PutText(header, 512, model);
  PutNumber(header, 1280, lba);
  PutNumber(header, 1288, sectorSize);
  return header;
}

TEST(ImageHeader, IsWrittenByteForByte) {
  // Spelled out by hand rather than taken from BuildImageHeader, so a layout mistake there cannot
  // hide in the expectation. 1953525168 is 0x74706DB0, stored as B0 6D 70 74; 512 is 0x0200,
  // stored as 00 02.
  Bytes expected(4096);
  PutText(expected, 0, "Velkorandimastrix");
  PutText(expected, 256, "1.01");
  PutText(expected, 512, "Samsung SSD 870");
  PutText(expected, 768, "2B6Q");
  PutText(expected, 1024, "S6PNNJ0R");
  Put(expected, 1280, {0xB0, 0x6D, 0x70, 0x74, 0, 0, 0, 0});
  Put(expected, 1288, {0x00, 0x02, 0, 0, 0, 0, 0, 0});
  Put(expected, 1296, {11, 0, 0, 0, 0, 0, 0, 0});
  Put(expected, 1304, {0x00, 0x01, 0, 0, 0, 0, 0, 0});
  expected[1312] = 1;

  TempDir dir;
  auto target = platform::OpenFile(dir.File("disk.imgc"), platform::Access::Write, platform::Creation::CreateNew);
  ASSERT_TRUE(target.handle);
  ASSERT_EQ(WriteImageHeader(*target.handle, KnownDrive()), 0);
  // Windows lets no one read a target while the copy holds it.
  target.handle.reset();
  // Compares the whole file, so its length of 4096 bytes and the zeros between the fields are
  // checked too.
  EXPECT_EQ(ReadFileBytes(dir.File("disk.imgc")), expected);
}

TEST(ImageHeader, CutsTextsToWholeCharactersOfAtMost255Bytes) {
  struct Case {
    std::string model;
    std::string stored;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes
  // 254 letters and the two bytes of é make 256, so a cut at 255 would split the é and it is
  // dropped whole, leaving 254. With 253 letters the é ends exactly at 255 and stays, and only the
  // b goes.
  const std::vector<Case> cases = {
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(255, 'y'), std::string(255, 'y')},
      {std::string(254, 'a') + e, std::string(254, 'a')},
      {std::string(253, 'a') + e + "b", std::string(253, 'a') + e},
  };
  for (const Case& c : cases) {
    TDeviceTable entry = KnownDrive();
    entry.IdentifyData.Model = c.model;
    Bytes header(kImageHeaderUsedSize);
    BuildImageHeader(entry, header);
    EXPECT_EQ(header[512], c.stored.size()) << c.model.size();
    EXPECT_EQ(std::string(header.begin() + 513, header.begin() + 513 + header[512]), c.stored) << c.model.size();
    EXPECT_EQ(header[768], 4) << "the next field stays in place";
  }
}

TEST(ImageHeader, ReadsBackAsTheImagedDriveWithTheEntrysOtherFields) {
  TempDir dir;
  Bytes header(4096);
  BuildImageHeader(KnownDrive(), header);
  WriteFileBytes(dir.File("disk.imgc"), header);
  auto source = platform::OpenFile(dir.File("disk.imgc"), platform::Access::Read, platform::Creation::OpenExisting);
  ASSERT_TRUE(source.handle);
  TDeviceTable entry;
  // These two do not come from the header. They are set before the read to show that
  // ReadImageHeader fills the entry without resetting it.
  entry.FilePath = "kept";
  entry.IdentifyData.IsIDESlave = 1;
  ASSERT_EQ(ReadImageHeader(*source.handle, entry), 0);
  const TIdentifyDeviceData& id = entry.IdentifyData;
  // The prefix is added on reading; the stored model is only "Samsung SSD 870".
  EXPECT_EQ(id.Model, "IMAGE of Samsung SSD 870");
  EXPECT_EQ(id.FW, "2B6Q");
  EXPECT_EQ(id.SN, "S6PNNJ0R");
  EXPECT_EQ(id.LBA, 1953525168);
  EXPECT_EQ(id.SectorSize, 512);
  EXPECT_EQ(id.BusType, 11);
  EXPECT_EQ(id.MaximumSectorsTransfer, 256);
  EXPECT_TRUE(id.RemovableMedia);
  EXPECT_EQ(id.IsIDESlave, 1);
  EXPECT_EQ(entry.FilePath, "kept");
  EXPECT_EQ(entry.FileVersion, "1.01");
}

TEST(ImageHeader, TextThatIsNotUtf8IsReadAsLatin1) {
  // 0xE9 followed by a space is no complete UTF-8 sequence and 0xFF never occurs in UTF-8, so the
  // text is taken as Latin-1, where each byte is one character: 0xE9 becomes C3 A9 and 0xFF
  // becomes C3 BF.
  const Bytes header = HeaderBytes("Caf\xE9 \xFF", 1, 512);
  EXPECT_EQ(ApplyImageHeader(TDeviceTable{}, header).IdentifyData.Model, "IMAGE of Caf\xC3\xA9 \xC3\xBF");
}

// Writes records of blocks to an image file and reads them back in sequence.
TEST(ImageRecord, HasTheFormatsBytesAndReadsBackAsItsBlock) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes record;  // empty: only the tag is checked
    const char* tag;
  };
  // A single set byte in the middle must keep the block from being stored as zeros, which a check
  // of its ends alone would miss.
  Bytes oneByte(4096);
  oneByte[2000] = 1;
  // In both fixed records the byte after the tag equals the length of the whole record: 0x10 for
  // 16 bytes and 0x0E for 14. The other cases are checked by their tag and by reading back.
  const std::vector<Case> cases = {
      {"64 KiB of zeros", Bytes(65536), {0x6F, 0x6D, 0x67, 0x21, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, "omg!"},
      {"abc", {0x61, 0x62, 0x63}, {0x6C, 0x6F, 0x6C, 0x21, 0x0E, 0, 0, 0, 0x03, 0x00, 0x14, 0x61, 0x62, 0x63}, "lol!"},
      {"one non-zero byte", oneByte, {}, "lol!"},
      {"text", PatternBytes(0, 300000), {}, "lol!"},
  };
  TempDir dir;
  Bytes recordBuffer(kImageRecordBufferSize);
  Bytes file;
  for (const Case& c : cases) {
    const int64_t length = EncodeImageRecord(c.block, recordBuffer);
    const Bytes record(recordBuffer.begin(), recordBuffer.begin() + length);
    if (!c.record.empty()) {
      EXPECT_EQ(record, c.record) << c.name;
    }
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), c.tag) << c.name;
    file.insert(file.end(), record.begin(), record.end());
  }
  WriteFileBytes(dir.File("records"), file);
  auto source = platform::OpenFile(dir.File("records"), platform::Access::Read, platform::Creation::OpenExisting);
  ASSERT_TRUE(source.handle);
  // Filled with 0xAA so that the zero blocks pass only if the reader really writes their zeros.
  Bytes blockBuffer(kLargestImageBlock, 0xAA);
  for (const Case& c : cases) {
    const RecordRead read = ReadImageRecord(*source.handle, blockBuffer, recordBuffer);
    // Stops here on failure, since the records are read one after the other from the handle and a
    // later one would no longer match its case.
    ASSERT_EQ(read.outcome, RecordOutcome::Block) << c.name;
    EXPECT_EQ(Bytes(blockBuffer.begin(), blockBuffer.begin() + read.blockSize), c.block) << c.name;
  }
  EXPECT_EQ(ReadImageRecord(*source.handle, blockBuffer, recordBuffer).outcome, RecordOutcome::EndOfImage);
}

// A reader that borrows blocks gets each one lent, its own buffer left
// alone, and the lent bytes stay as they are until its next read, while the
// source decodes ahead; one that does not borrow gets them copied.
TEST(CompressedImageSource, LendsEachBlockUntilTheNextReadOnlyToAReaderThatBorrows) {
  TempDir dir;
  const std::vector<Bytes> blocks = {PatternBytes(1, 3 << 20), Bytes(1 << 20), PatternBytes(7, 2 << 20),
                                     PatternBytes(9, 65536)};
  Bytes file = HeaderBytes("disk", 0, 512);
  Bytes recordBuffer(kImageRecordBufferSize);
  int64_t total = 0;
  for (const Bytes& block : blocks) {
    const int64_t length = EncodeImageRecord(block, recordBuffer);
    file.insert(file.end(), recordBuffer.begin(), recordBuffer.begin() + length);
    total += static_cast<int64_t>(block.size());
  }
  WriteFileBytes(dir.File("disk.imgc"), file);
  TDeviceTable entry;
  // FileSize is the size of the decoded blocks, not of the file: 6 MiB and 64 KiB make 6,356,992
  // bytes.
  entry.FileSize = total;
  for (const bool borrow : {false, true}) {
    SCOPED_TRACE(borrow ? "borrowing" : "not borrowing");
    // Opened anew for each round, since reading moves through the file. Declared before source and
    // so destroyed after it, because the source works on this handle.
    auto io = platform::OpenFile(dir.File("disk.imgc"), platform::Access::Read, platform::Creation::OpenExisting);
    ASSERT_TRUE(io.handle);
    auto source = MakeCompressedSource(entry, *io.handle);
    if (borrow) source->BorrowBlocks();
    ASSERT_TRUE(source->Start());
    Bytes buffer(kLargestImageBlock, 0xAA);
    for (const Bytes& block : blocks) {
      // The offset and length stay 0 for each call: the blocks come in file order and each brings
      // its own size.
      const SourceRead read = source->Read(0, 0, buffer, recordBuffer);
      ASSERT_EQ(read.bytes, static_cast<int64_t>(block.size()));
      ASSERT_TRUE(read.endLine.empty());
      EXPECT_EQ(read.lent.empty(), !borrow);
      if (!borrow) {
        EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin()));
        continue;
      }
      EXPECT_EQ(buffer[0], 0xAA) << "the reader's buffer is left alone";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for the source to decode ahead
      EXPECT_TRUE(std::equal(block.begin(), block.end(), read.lent.begin(), read.lent.end()));
    }
    EXPECT_EQ(source->Read(0, 0, buffer, recordBuffer).endLine, "End of source image file; operation complete.");
  }
}

TEST(ProbeImage, DescribesACompressedImageByItsHeaderAlone) {
  TempDir dir;
  Bytes header(4096);
  BuildImageHeader(KnownDrive(), header);
  Bytes otherData = HeaderBytes("", 8, 512);
  otherData.resize(9000, 'x');  // what follows the header is never looked at
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t fileSize;
  };
  // 1953525168 sectors of 512 bytes are 1,000,204,886,016 bytes, too many for 32 bits, hence the
  // int64_t. No records follow the first header, and the second file's 8 sectors give 4096
  // although it is 9000 bytes long.
  for (const Case& c : {Case{"Disk.IMGC", header, int64_t{1953525168} * 512}, Case{"other.imgc", otherData, 4096}}) {
    WriteFileBytes(dir.File(c.name), c.bytes);
    Result<ProbedImage> probed = ProbeImage(dir.File(c.name));
    ASSERT_TRUE(probed) << c.name;
    const TDeviceTable& entry = probed->entry;
    EXPECT_TRUE(entry.IsFile);
    EXPECT_EQ(entry.Kind, ImageKind::Compressed);
    EXPECT_EQ(entry.FilePath, dir.File(c.name));
    EXPECT_EQ(entry.FileSize, c.fileSize) << c.name;
    EXPECT_EQ(entry.FileVersion, "1.01");
    EXPECT_EQ(entry.IdentifyData.IsIDESlave, 0);
  }
  const Result<ProbedImage> probed = ProbeImage(dir.File("Disk.IMGC"));
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->entry.IdentifyData.Model, "IMAGE of Samsung SSD 870");
}

TEST(ProbeImage, RefusesCompressedImagesThatDescribeNoCopy) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The size is the LBA times the sector size. 2^55 times 512 is 2^64, which does not fit an
  // int64_t; text read as numbers gives 0x4141414141414141 for both, whose product does not fit
  // either. The 1000-byte file ends before the LBA at 1280.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"LBA 0", HeaderBytes("disk", 0, 512)},
      {"too short to hold the LBA", Bytes(1000, 'A')},
      {"size beyond 64 bits", HeaderBytes("disk", int64_t{1} << 55, 512)},
      {"text where the numbers stand", Bytes(8192, 'A')},
      {"negative LBA", HeaderBytes("disk", -8, 512)},
      {"sector size 0", HeaderBytes("disk", 8, 0)},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".imgc");
    WriteFileBytes(path, c.bytes);
    const Result<ProbedImage> probed = ProbeImage(path);
    ASSERT_FALSE(probed) << c.name;
    // Code 0 marks a refusal that is not a failed system call; a missing file, by contrast, gives
    // ENOENT.
    EXPECT_EQ(probed.Error().code, 0) << c.name;
  }
}

TEST(ProbeImage, RefusesAFolderNamedLikeAnImageBeforeReadingAnyHeader) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("folder.imgc"));
  const Result<ProbedImage> probed = ProbeImage(dir.File("folder.imgc"));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.Error().code, 0);
}

}  // namespace
}  // namespace velkora::testing
