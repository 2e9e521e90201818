// Raw image files as copy targets, on real files: a new image file keeps
// holes where the copy gave zeros and still reads back byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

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
    if (!piece.zeros)
      for (size_t i = start; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 251 + 1);
  }
  return block;
}

int64_t AllocatedBytes(const std::string& path) {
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
  ASSERT_FALSE(sink->Start(entry));
  int64_t offset = 0;
  for (const Bytes& block : blocks) {
    ASSERT_FALSE(sink->Write(offset, block, {}));
    offset += static_cast<int64_t>(block.size());
  }
  ASSERT_FALSE(sink->Flush());
  EXPECT_TRUE(sink->HoldsData());
}

TEST(RawImageFile, KeepsZerosAsHolesAndReadsBackWhole) {
  struct Case {
    const char* name;
    std::vector<std::vector<Piece>> blocks;
    int64_t mostAllocatedKiB;  // the data, and a little the file system rounds
  };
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
  WriteFileBytes(path, Bytes(4 * 1024 * kKiB, 0xAA));
  const Bytes block = BlockOf({{64, false}, {1024, true}, {64, false}});
  CopyBlocks(path, {block});
  EXPECT_EQ(ReadFileBytes(path), block);
}

}  // namespace
}  // namespace velkora::testing
