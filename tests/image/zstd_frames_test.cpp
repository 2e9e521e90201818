// The size of a zstd file, found by walking its frames without decoding
// them: frames laid out byte by byte as the format defines them, valid ones
// (as the zstd tool confirms) and ones whose sizes lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_probe.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kLargestBlock = 128 << 10;

void AppendLittleEndian(Bytes& bytes, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A block's three-byte head: the last flag, the type (0 raw, 3 reserved), the size.
void AppendBlockHead(Bytes& bytes, bool last, int type, uint64_t size) {
  AppendLittleEndian(bytes, size << 3 | static_cast<uint64_t>(type) << 1 | (last ? 1 : 0), 3);
}

// A frame of raw blocks: any decoder takes it, no compressor needed. Its
// window is 128 KiB; `recordedSize` goes into the header as given.
Bytes RawFrame(size_t contentBytes, std::optional<uint64_t> recordedSize) {
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, static_cast<uint8_t>(recordedSize ? 0xC0 : 0x00), 7 << 3};
  if (recordedSize) AppendLittleEndian(frame, *recordedSize, 8);
  size_t left = contentBytes;
  do {
    const size_t block = std::min(left, kLargestBlock);
    left -= block;
    AppendBlockHead(frame, left == 0, 0, block);
    for (size_t i = 0; i < block; ++i) frame.push_back(static_cast<uint8_t>(i * 7 + left));
  } while (left > 0);
  return frame;
}

Bytes RawFrame(size_t contentBytes) { return RawFrame(contentBytes, contentBytes); }

Bytes SkippableFrame(uint32_t length) {
  Bytes frame = {0x5C, 0x2A, 0x4D, 0x18};
  AppendLittleEndian(frame, length, 4);
  frame.resize(frame.size() + length, 0x5A);
  return frame;
}

Bytes Joined(const std::vector<Bytes>& pieces) {
  Bytes whole;
  for (const Bytes& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
  return whole;
}

Bytes CutBy(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

TEST(ZstdFrames, TheSizeIsEveryFramesRecordedSizeOrUnknownWhenOneSaysNoneOrLies) {
  TempDir dir;
  // A frame whose first block claims more than a block may hold, followed
  // by enough bytes to make the claim look possible.
  Bytes oversizedBlock = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 7 << 3};
  AppendLittleEndian(oversizedBlock, 200000, 8);
  AppendBlockHead(oversizedBlock, true, 0, 200000);
  oversizedBlock.resize(oversizedBlock.size() + 200000, 1);
  Bytes reservedBlock = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 7 << 3};
  AppendLittleEndian(reservedBlock, 10, 8);
  AppendBlockHead(reservedBlock, true, 3, 10);
  reservedBlock.resize(reservedBlock.size() + 10, 1);
  Bytes pastItsEnd = SkippableFrame(100);
  pastItsEnd.resize(50);
  struct Case {
    std::string name;
    Bytes bytes;
    int64_t size;  // kUnknownSize where only the end can tell
    bool valid;    // the zstd tool takes it whole
  };
  const std::vector<Case> cases = {
      {"one frame", RawFrame(1000), 1000, true},
      {"two frames, the second of three blocks", Joined({RawFrame(1000), RawFrame(300000)}), 301000, true},
      {"skippable frames first, between and last",
       Joined({SkippableFrame(7), RawFrame(1000), SkippableFrame(0), RawFrame(300000), SkippableFrame(40)}), 301000,
       true},
      {"a frame that records no size", Joined({RawFrame(1000), RawFrame(300000, std::nullopt)}), kUnknownSize, true},
      {"cut short by a byte", CutBy(Joined({RawFrame(1000), RawFrame(300000)}), 1), kUnknownSize, false},
      {"a block larger than any block may be", Joined({RawFrame(1000), oversizedBlock}), kUnknownSize, false},
      {"a reserved block type", Joined({RawFrame(1000), reservedBlock}), kUnknownSize, false},
      {"a skippable frame longer than the file", Joined({RawFrame(1000), pastItsEnd}), kUnknownSize, false},
      {"sizes that add up past any size",
       Joined({RawFrame(1000), RawFrame(10, uint64_t{1} << 62), RawFrame(10, uint64_t{1} << 62),
               RawFrame(10, uint64_t{1} << 62)}),
       kUnknownSize, false},
      {"bytes after the last frame", Joined({RawFrame(1000), Bytes(20, 0x33)}), kUnknownSize, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("frames.zst");
    WriteFileBytes(path, c.bytes);
    EXPECT_EQ(RunCommand({"zstd", "-q", "-t", path}).Ok(), c.valid) << c.name;
    const Result<ProbedImage> probed = ProbeImage(path);
    ASSERT_TRUE(probed) << c.name << ": " << probed.Error().text;
    EXPECT_EQ(probed->entry.Kind, ImageKind::Zstd) << c.name;
    EXPECT_EQ(probed->entry.FileSize, c.size) << c.name;
  }
}

TEST(ZstdFrames, AFrameWhoseWindowIsLargerThan256MiBIsRefusedByItsSize) {
  TempDir dir;
  // Windows by their descriptor byte, and a frame of one segment, whose
  // window is its whole size.
  const auto withWindow = [](uint8_t descriptor) {
    Bytes frame = RawFrame(1000);
    frame[5] = descriptor;
    return frame;
  };
  Bytes oneSegment = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  AppendLittleEndian(oneSegment, uint64_t{300} << 20, 8);
  AppendBlockHead(oneSegment, true, 0, 0);
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {withWindow(18 << 3), ""},
      {withWindow(18 << 3 | 1), "The zstd stream needs a 288 MiB window; at most 256 MiB is accepted"},
      {withWindow(21 << 3), "The zstd stream needs a 2 GiB window; at most 256 MiB is accepted"},
      {Joined({RawFrame(1000), withWindow(31 << 3 | 7)}),
       "The zstd stream needs a 3840 GiB window; at most 256 MiB is accepted"},
      {oneSegment, "The zstd stream needs a 300 MiB window; at most 256 MiB is accepted"},
  };
  for (const auto& [bytes, refusal] : cases) {
    const std::string path = dir.File("window.zst");
    WriteFileBytes(path, bytes);
    const Result<ProbedImage> probed = ProbeImage(path);
    EXPECT_EQ(probed.Ok(), refusal.empty()) << refusal;
    if (!probed) {
      EXPECT_EQ(probed.Error().text, refusal);
    }
  }
}

}  // namespace
}  // namespace velkora::testing
