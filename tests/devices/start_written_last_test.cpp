// A drive written with its first mebibyte last, against a replayed drive that
// behaves as Windows does: once a partition table is written, its partitions
// are mounted, and writes into a mounted volume's sectors fail with
// ERROR_ACCESS_DENIED. Runs in the Linux build and, with the Windows build,
// under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/start_written_last.h"

namespace velkora {
namespace {

constexpr int64_t kSector = 512;
constexpr int kErrorAccessDenied = 5;

uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The drive: once its first sector holds an MBR (signature 55 AA) whose first
// entry names a partition, that partition is mounted as a volume, and its
// sectors refuse writes.
class MountingDrive {
 public:
  explicit MountingDrive(int64_t size) : bytes_(static_cast<size_t>(size), 0xEE) {}

  bool Write(int64_t offset, const uint8_t* data, int64_t n) {
    if (n <= 0) return true;
    if (mounted_ && offset < mounted_->second && offset + n > mounted_->first) {
      lastError = kErrorAccessDenied;
      return false;
    }
    std::memcpy(bytes_.data() + offset, data, static_cast<size_t>(n));
    if (offset == 0) MountWhatTheTableNames();
    return true;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  bool Mounted() const { return mounted_.has_value(); }
  int lastError = 0;

 private:
  void MountWhatTheTableNames() {
    if (bytes_[510] != 0x55 || bytes_[511] != 0xAA) return;
    const uint32_t first = Le32(&bytes_[446 + 8]), count = Le32(&bytes_[446 + 12]);
    if (count != 0) mounted_ = {first * kSector, (int64_t{first} + count) * kSector};
  }
  std::vector<uint8_t> bytes_;
  std::optional<std::pair<int64_t, int64_t>> mounted_;  // the mounted volume's bytes
};

// A 4 MiB image with an MBR naming one partition from 1 MiB to its end.
std::vector<uint8_t> DriveImage() {
  std::vector<uint8_t> image(4 << 20);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 / 3);
  const uint8_t entry[16] = {0, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x18, 0, 0};  // LBA 2048, 6144 sectors
  std::memcpy(&image[446], entry, sizeof entry);
  image[510] = 0x55;
  image[511] = 0xAA;
  return image;
}

// The copy's writes in blocks, each in order, through the held start if there is one.
bool CopyInBlocks(const std::vector<uint8_t>& image, int64_t block, MountingDrive& drive,
                  platform::StartWrittenLast* held) {
  const auto size = static_cast<int64_t>(image.size());
  for (int64_t offset = 0; offset < size; offset += block) {
    const int64_t n = std::min(block, size - offset);
    const int64_t kept = held ? held->Keep(offset, image.data() + offset, n) : 0;
    if (!drive.Write(offset + kept, image.data() + offset + kept, n - kept)) return false;
  }
  return !held || held->WriteOut([&drive](int64_t offset, const uint8_t* bytes, int64_t n) {
    return drive.Write(offset, bytes, n);
  });
}

TEST(StartWrittenLast, AVolumeMountedFromTheNewTableMidCopyRefusesNothing) {
  const std::vector<uint8_t> image = DriveImage();
  for (const int64_t block : {int64_t{64} << 10, int64_t{1} << 20, int64_t{3} << 20, int64_t{5} << 20}) {
    // Written as it comes, the table mounts the volume and the copy fails inside it.
    MountingDrive direct(static_cast<int64_t>(image.size()));
    if (block < static_cast<int64_t>(image.size())) {
      EXPECT_FALSE(CopyInBlocks(image, block, direct, nullptr)) << block;
      EXPECT_EQ(direct.lastError, kErrorAccessDenied) << block;
    }
    MountingDrive drive(static_cast<int64_t>(image.size()));
    platform::StartWrittenLast held;
    EXPECT_TRUE(CopyInBlocks(image, block, drive, &held)) << block;
    EXPECT_FALSE(held.Holding());
    EXPECT_TRUE(drive.Mounted()) << block;
    EXPECT_TRUE(drive.Bytes() == image) << block;
  }
}

TEST(StartWrittenLast, KeepsOnlyTheStartAndWritesItOutInTheOrderItCame) {
  platform::StartWrittenLast held(1024);
  const std::vector<uint8_t> a(600, 'a'), b(600, 'b'), c(100, 'c');
  EXPECT_EQ(held.Keep(0, a.data(), 600), 600);
  EXPECT_EQ(held.Keep(600, b.data(), 600), 424);  // the rest of it is written at once
  EXPECT_EQ(held.Keep(1024, c.data(), 100), 0);
  EXPECT_EQ(held.Keep(500, c.data(), 100), 100);  // written again: the later bytes win
  // A sector read back from the drive meanwhile holds what was written.
  std::vector<uint8_t> read(300, 'x');
  held.Overlay(400, read.data(), 300);
  std::vector<uint8_t> written(300, 'b');
  std::fill(written.begin(), written.begin() + 100, 'a');
  std::fill(written.begin() + 100, written.begin() + 200, 'c');
  EXPECT_EQ(read, written);
  std::vector<uint8_t> drive(1024, 0);
  std::vector<int64_t> offsets;
  ASSERT_TRUE(held.WriteOut([&](int64_t offset, const uint8_t* bytes, int64_t n) {
    offsets.push_back(offset);
    std::memcpy(drive.data() + offset, bytes, static_cast<size_t>(n));
    return true;
  }));
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 600, 500}));
  std::vector<uint8_t> expected(1024, 'b');
  std::fill(expected.begin(), expected.begin() + 500, 'a');
  std::fill(expected.begin() + 500, expected.begin() + 600, 'c');
  EXPECT_EQ(drive, expected);
  // A failed write leaves what it did not write kept, for another try.
  EXPECT_EQ(held.Keep(0, a.data(), 10), 10);
  EXPECT_FALSE(held.WriteOut([](int64_t, const uint8_t*, int64_t) { return false; }));
  EXPECT_TRUE(held.Holding());
}

}  // namespace
}  // namespace velkora
