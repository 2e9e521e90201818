// Raw image files as copy targets, on real files: a new image file keeps
// holes where the copy gave zeros and still reads back byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/compressed_image.h"
#include "image/raw_image.h"
#include "platform/file_io.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kKiB = 1024;

// A block of the given pieces, each a size in KiB filled with zeros or with
// bytes that are not.
struct Piece {
  size_t kib;
  bool zeros;
};

Bytes BlockOf(const std::vector<Piece>& pieces) {
  Bytes block;
  for (const Piece& piece : pieces) {
    const size_t start = block.size();
    block.resize(start + piece.kib * kKiB, 0);
    // i % 251 + 1 runs from 1 to 251 and never gives 0, so a data piece holds no zero byte that
    // could become part of a hole. i counts from the block's start, so later pieces continue the
    // pattern.
    if (!piece.zeros)
      for (size_t i = start; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 251 + 1);
  }
  return block;
}

int64_t AllocatedBytes(const std::string& path) {
  // st_blocks counts units of 512 bytes, whatever the file system's block size. The zeroed status
  // makes a failed stat return 0, which would pass an upper limit, but the check below has then
  // failed the test already.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return static_cast<int64_t>(status.st_blocks) * 512;
}

// Writes the blocks one after the other as a copy does, and flushes.
void CopyBlocks(const std::string& path, const std::vector<Bytes>& blocks) {
  const auto creation =
      std::filesystem::exists(path) ? platform::Creation::OpenExisting : platform::Creation::CreateNew;
  auto target = platform::OpenFile(path, platform::Access::Write, creation);
  ASSERT_TRUE(target.handle);
  TDeviceTable entry;
  entry.IsFile = true;
  auto sink = MakeRawSink(entry, *target.handle);
  // The sink's calls return something that is true on failure, hence ASSERT_FALSE. A failed
  // assertion leaves only this helper, and the calling test goes on to compare the file.
  ASSERT_FALSE(sink->Start(entry));
  int64_t offset = 0;
  for (const Bytes& block : blocks) {
    ASSERT_FALSE(sink->Write(offset, block, {}));
    offset += static_cast<int64_t>(block.size());
  }
  // Has to come before the file is compared: a copy that ends in zeros must have its full length
  // by then, though no data follows them.
  ASSERT_FALSE(sink->Flush());
  EXPECT_TRUE(sink->HoldsData());
}

TEST(RawImageFile, KeepsZerosAsHolesAndReadsBackWhole) {
  struct Case {
    const char* name;
    std::vector<std::vector<Piece>> blocks;
    int64_t mostAllocatedKiB;  // the data, and a little the file system rounds
  };
  // "zeros between data" is 1152 KiB long with 128 KiB of data and may take 256. In "zeros across
  // blocks" one run of 960 + 1024 + 512 KiB spans three writes. In "short zero runs are data" the
  // 4 KiB of zeros may be stored, as the limit of 192 lies above the 128 KiB of the whole file.
  const std::vector<Case> cases = {
      {"zeros between data", {{{64, false}, {1024, true}, {64, false}}}, 256},
      {"ends in zeros", {{{128, false}, {2048, true}}}, 256},
      {"only zeros", {{{2048, true}}, {{2048, true}}}, 64},
      {"zeros across blocks", {{{64, false}, {960, true}}, {{1024, true}}, {{512, true}, {64, false}}}, 256},
      {"short zero runs are data", {{{64, false}, {4, true}, {60, false}}}, 192},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> blocks;
    Bytes whole;
    for (const auto& pieces : c.blocks) {
      blocks.push_back(BlockOf(pieces));
      whole.insert(whole.end(), blocks.back().begin(), blocks.back().end());
    }
    const std::string path = dir.File(std::string(c.name) + ".img");
    CopyBlocks(path, blocks);
    EXPECT_EQ(ReadFileBytes(path), whole);
    EXPECT_LE(AllocatedBytes(path), c.mostAllocatedKiB * static_cast<int64_t>(kKiB));
  }
}

TEST(RawImageFile, StartsAfreshOverAnOldFileSoItsHolesAreZeros) {
  TempDir dir;
  const std::string path = dir.File("copy.img");
  // The old file is 4 MiB of 0xAA and the new one 1152 KiB. Old bytes left under the 1 MiB hole
  // would read back as 0xAA, and an old length would leave a tail, so the comparison catches both.
  WriteFileBytes(path, Bytes(4 * 1024 * kKiB, 0xAA));
  const Bytes block = BlockOf({{64, false}, {1024, true}, {64, false}});
  CopyBlocks(path, {block});
  EXPECT_EQ(ReadFileBytes(path), block);
}

constexpr size_t kMiB = 1024 * kKiB;

// A sparse file: a data piece at each of the given MiB offsets, 64 KiB long,
// holes between them, and a hole up to its length.
std::string MakeSparseFile(TempDir& dir, const std::vector<size_t>& dataAtMiB, size_t lengthMiB) {
  const std::string path = dir.File("sparse.img");
  auto file = platform::OpenFile(path, platform::Access::Write, platform::Creation::CreateNew);
  // EXPECT, because gtest's ASSERT macros return without a value and so only compile in functions
  // returning void.
  EXPECT_TRUE(file.handle);
  const Bytes data = BlockOf({{64, false}});
  for (size_t at : dataAtMiB) {
    EXPECT_EQ(file.handle->SeekAbsolute(static_cast<int64_t>(at * kMiB)), static_cast<int64_t>(at * kMiB));
    EXPECT_EQ(file.handle->Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  }
  // Sets the length beyond the last data piece, which makes the trailing hole. The local handle
  // goes away on return, before the caller opens the file to read.
  EXPECT_TRUE(file.handle->Truncate(static_cast<int64_t>(lengthMiB * kMiB)));
  return path;
}

TEST(RawImageFile, GivesABlockInAHoleUnreadOnlyToAReaderThatAskedForHoles) {
  TempDir dir;
  const std::string path = MakeSparseFile(dir, {0, 8}, 16);
  auto file = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
  ASSERT_TRUE(file.handle);
  TDeviceTable entry;
  entry.IsFile = true;
  struct Case {
    const char* name;
    size_t offsetKiB, lengthKiB;
    bool hole;  // for a reader that asked
  };
  // Data lies at 0 to 64 and at 8192 to 8256 KiB. A block counts as a hole only when no part of it
  // is data: 1024 + 7168 ends exactly at 8192 and is one, while 4 KiB more reaches the data and is
  // not. The block at 15360 runs past the end at 16384, so it is read and gives 1024 of its 2048
  // KiB.
  const std::vector<Case> cases = {
      {"data", 0, 1024, false},
      {"hole after data", 64, 1024, true},
      {"hole up to data", 1024, 7 * 1024, true},
      {"hole into data", 1024, 7 * 1024 + 4, false},
      {"data into hole", 8 * 1024 + 60, 1024, false},
      {"hole to the end", 9 * 1024, 7 * 1024, true},
      {"past the end", 15 * 1024, 2 * 1024, false},  // short: what a read gives
  };
  const Bytes whole = ReadFileBytes(path);
  for (const bool asked : {false, true}) {
    auto source = MakeRawSource(entry, *file.handle);
    if (asked) source->ReportHoles();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (asked ? ", holes asked for" : ""));
      Bytes buffer(c.lengthKiB * kKiB, 0xAA);
      const auto offset = static_cast<int64_t>(c.offsetKiB * kKiB);
      const auto wanted = static_cast<int64_t>(buffer.size());
      const SourceRead read = source->Read(offset, wanted, buffer, {});
      EXPECT_EQ(read.hole, asked && c.hole);
      const int64_t expected = std::min<int64_t>(wanted, static_cast<int64_t>(whole.size()) - offset);
      // A hole reports the same byte count as a read would, so the caller can advance by it either
      // way.
      EXPECT_EQ(read.bytes, expected);
      EXPECT_EQ(read.error, 0);
      if (read.hole) {
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xAA)) << "a hole is not read into the buffer";
      } else {
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, whole.begin() + offset));
      }
    }
  }
}

// Each sink writes a hole as it writes the zeros: the same bytes; a new
// raw image file as a hole.
TEST(RawImageFile, SinksWriteAHoleAsTheZerosItStandsFor) {
  TempDir dir;
  const Bytes data = BlockOf({{64, false}});
  const Bytes zeros(2 * kMiB, 0);
  struct Case {
    const char* name;
    bool compressed;
  };
  for (const Case& c : {Case{"raw", false}, Case{"compressed", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> files;
    for (const bool asHole : {false, true}) {
      const std::string path = dir.File(std::string(c.name) + (asHole ? "-hole" : "-zeros"));
      auto file = platform::OpenFile(path, platform::Access::Write, platform::Creation::CreateNew);
      ASSERT_TRUE(file.handle);
      TDeviceTable entry;
      entry.IsFile = true;
      entry.FileSize = static_cast<int64_t>(data.size() + zeros.size());
      // 65536 + 2097152 bytes are 2162688, or 4224 sectors, so the entry given to the sinks agrees
      // with what is written.
      entry.IdentifyData.LBA = entry.FileSize / 512;
      entry.IdentifyData.SectorSize = 512;
      auto sink = c.compressed ? MakeCompressedSink(entry, *file.handle) : MakeRawSink(entry, *file.handle);
      Bytes record(2 * zeros.size());
      Bytes block(zeros.size(), 0xAA);  // what a hole leaves in the job's buffer
      ASSERT_FALSE(sink->Start(entry));
      ASSERT_FALSE(sink->Write(0, data, record));
      const auto at = static_cast<int64_t>(data.size());
      // WriteZeros gets the block still filled with 0xAA: a sink that wrote the buffer's bytes
      // instead of zeros would make the two files differ.
      ASSERT_FALSE(asHole ? sink->WriteZeros(at, block, record) : sink->Write(at, zeros, record));
      ASSERT_FALSE(sink->Flush());
      files.push_back(ReadFileBytes(path));
      // The 2 MiB of zeros have to be missing from the allocation; 256 KiB leaves room for the 64
      // KiB of data and some rounding.
      if (!c.compressed && asHole) EXPECT_LE(AllocatedBytes(path), static_cast<int64_t>(256 * kKiB));
    }
    EXPECT_EQ(files[0], files[1]);
  }
}

}  // namespace
}  // namespace velkora::testing
