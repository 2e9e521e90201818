// Proves the device fixtures against the real kernel, and pins down which
// errno a reader sees when a drive has bad sectors, vanishes, or fills up.
// The copy engine classifies errors by these numbers, so a kernel that
// answers differently should fail here first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace velkora::testing {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::uint64_t kImageSize = 4 << 20;

#define SKIP_WITHOUT_DEVICES()                                                         \
  do {                                                                                 \
    if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why; \
    if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;        \
  } while (0)

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t, AlignedFree>;

AlignedBuffer Aligned(std::size_t size) {
  return AlignedBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(4096, size)));
}

// Owns a file descriptor so an early ASSERT cannot leave the loop device
// open, which would stop it from detaching.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// 0 when `size` bytes at `offset` were read, else the errno (or -1 for a
// short read).
int ReadErrno(int fd, std::uint8_t* buf, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pread(fd, buf, size, static_cast<off_t>(offset));
  if (n < 0) return errno;
  return static_cast<std::size_t>(n) == size ? 0 : -1;
}

std::string ErrnoName(int err) {
  if (err == 0) return "success";
  if (err == -1) return "short read";
  const char* name = ::strerrorname_np(err);
  return name ? name : std::to_string(err);
}

class FailingDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DEVICES();
    std::string why;
    ASSERT_TRUE(WritePatternFile(image_, kImageSize, 7, &why)) << why;
  }

  TempDir dir_;
  const std::string image_ = dir_.File("backing.img");
};

TEST_F(FailingDiskTest, BadSectorsFailWithEioThroughLoopDevice) {
  std::string why;
  FailingDiskOptions options;
  options.badSectors = {{100, 103}};
  auto disk = FailingDisk::Start(image_, options, &why);
  ASSERT_TRUE(disk) << why;
  auto loop = LoopDevice::Attach(disk->Path(), {}, &why);
  ASSERT_TRUE(loop) << why;
  Fd fd(::open(loop->Path().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0) << loop->Path() << ": " << std::strerror(errno);
  auto buf = Aligned(1 << 20);

  // One 64 KiB request over sectors 96..223 fails whole, as a drive fails a
  // multi-sector command. So does a 1 MiB read, which FUSE and the loop
  // driver may split: the reader gets -1, never a short count.
  EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), 64 * 1024, 96 * kSector)), "EIO");
  EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), 1 << 20, 0)), "EIO");

  for (const std::uint64_t sector : {99u, 104u}) {
    ASSERT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), kSector, sector * kSector)), "success") << "sector " << sector;
    EXPECT_EQ(std::vector<std::uint8_t>(buf.get(), buf.get() + kSector), PatternBytes(sector * kSector, kSector, 7))
        << "sector " << sector;
  }
  for (std::uint64_t sector = 100; sector <= 103; ++sector)
    EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), kSector, sector * kSector)), "EIO") << "sector " << sector;

  // Bad sectors added at run time count as well, and can be cleared again.
  ASSERT_TRUE(disk->AddBadSectors(2000, 2000, &why)) << why;
  EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), 4096, 2000 * kSector)), "EIO");
  ASSERT_TRUE(disk->ClearBadSectors(&why)) << why;
  EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), 64 * 1024, 96 * kSector)), "success");

  const auto status = disk->Status(&why);
  ASSERT_TRUE(status) << why;
  EXPECT_EQ(status->badReads, 7u);
}

// What a reader sees once the drive has gone, for the errno the FUSE side
// answers with. The loop driver turns the backing file's errno into a block
// status and back: ENODEV survives (BLK_STS_OFFLINE), ENXIO and ENOENT have
// no block status and become EIO. Buffered reads of the loop device get EIO
// whatever happened. A plain reader of the served file gets the errno as is.
TEST_F(FailingDiskTest, GoneDriveErrnoSeenThroughLoopDeviceAndServedFile) {
  struct Case {
    int fuseErrno;
    const char* loopDirect;    // O_DIRECT read of /dev/loopN
    const char* loopBuffered;  // page-cache read of /dev/loopN
    const char* servedFile;    // read of the FUSE file itself
  };
  const Case cases[] = {
      {ENODEV, "ENODEV", "EIO", "ENODEV"},
      {ENXIO, "EIO", "EIO", "ENXIO"},
      {ENOENT, "EIO", "EIO", "ENOENT"},
  };

  std::string why;
  auto disk = FailingDisk::Start(image_, {}, &why);
  ASSERT_TRUE(disk) << why;
  auto loop = LoopDevice::Attach(disk->Path(), {}, &why);
  ASSERT_TRUE(loop) << why;
  Fd direct(::open(loop->Path().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
  Fd buffered(::open(loop->Path().c_str(), O_RDONLY | O_CLOEXEC));
  Fd served(::open(disk->Path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(direct.get(), 0);
  ASSERT_GE(buffered.get(), 0);
  ASSERT_GE(served.get(), 0);
  auto buf = Aligned(64 * 1024);
  ASSERT_EQ(ErrnoName(ReadErrno(direct.get(), buf.get(), 64 * 1024, 0)), "success");

  std::uint64_t fresh = 1 << 20;  // buffered reads each use a range never cached
  for (const Case& c : cases) {
    SCOPED_TRACE(ErrnoName(c.fuseErrno));
    ASSERT_TRUE(disk->SetGone(c.fuseErrno, &why)) << why;
    EXPECT_EQ(ErrnoName(ReadErrno(direct.get(), buf.get(), 64 * 1024, 0)), c.loopDirect);
    EXPECT_EQ(ErrnoName(ReadErrno(direct.get(), buf.get(), kSector, 8 * kSector)), c.loopDirect);
    EXPECT_EQ(ErrnoName(ReadErrno(buffered.get(), buf.get(), 4096, fresh)), c.loopBuffered);
    fresh += 256 * 1024;
    EXPECT_EQ(ErrnoName(ReadErrno(served.get(), buf.get(), 4096, 0)), c.servedFile);
    // Opening the vanished drive again fails the same way.
    errno = 0;
    Fd reopened(::open(disk->Path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(reopened.get(), -1);
    EXPECT_EQ(ErrnoName(errno), c.servedFile);

    ASSERT_TRUE(disk->ClearGone(&why)) << why;
    EXPECT_EQ(ErrnoName(ReadErrno(direct.get(), buf.get(), 64 * 1024, 0)), "success");
  }
}

// The source vanishes after a fixed number of bytes, without any timing:
// exactly the reads that fit in the budget succeed.
TEST_F(FailingDiskTest, GoneAfterBytesStopsAReaderMidCopy) {
  std::string why;
  FailingDiskOptions options;
  options.goneAfterBytes = 256 * 1024;
  options.goneErrno = ENODEV;
  auto disk = FailingDisk::Start(image_, options, &why);
  ASSERT_TRUE(disk) << why;
  auto loop = LoopDevice::Attach(disk->Path(), {}, &why);
  ASSERT_TRUE(loop) << why;
  Fd fd(::open(loop->Path().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  auto buf = Aligned(64 * 1024);

  // Attaching and opening the loop device read nothing.
  auto status = disk->Status(&why);
  ASSERT_TRUE(status) << why;
  EXPECT_EQ(status->bytesRead, 0u);

  for (std::uint64_t chunk = 0; chunk < 4; ++chunk) {
    ASSERT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), 64 * 1024, chunk * 64 * 1024)), "success") << "chunk " << chunk;
    EXPECT_EQ(std::vector<std::uint8_t>(buf.get(), buf.get() + 64 * 1024),
              PatternBytes(chunk * 64 * 1024, 64 * 1024, 7));
  }
  EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), 64 * 1024, 4 * 64 * 1024)), "ENODEV");
  EXPECT_EQ(ErrnoName(ReadErrno(fd.get(), buf.get(), kSector, 0)), "ENODEV");

  status = disk->Status(&why);
  ASSERT_TRUE(status) << why;
  EXPECT_EQ(status->bytesRead, 256u * 1024);
  EXPECT_EQ(status->gone, ENODEV);
  EXPECT_EQ(status->goneReads, 2u);
}

// Filling a small file system ends in ENOSPC, for buffered and for O_DIRECT
// writes. Seen here: the failing write returns -1 at once, with no short
// write before it, and leaves less than one chunk of space unused.
TEST(MountedFileSystemTest, WritingPastFreeSpaceFailsWithEnospc) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  auto fs = MountedFileSystem::Create(8 << 20, "ext4", &why);
  ASSERT_TRUE(fs) << why;
  const std::uint64_t freeBefore = fs->FreeBytes();
  ASSERT_GT(freeBefore, 4u << 20);
  constexpr std::size_t kChunk = 1 << 20;
  auto buf = Aligned(kChunk);
  std::memset(buf.get(), 0x5a, kChunk);

  for (const int flags : {0, O_DIRECT}) {
    SCOPED_TRACE(flags ? "O_DIRECT" : "buffered");
    const std::string file = fs->Path() + "/fill";
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0644));
    ASSERT_GE(fd.get(), 0) << std::strerror(errno);
    std::uint64_t written = 0;
    int err = 0;
    while (written <= freeBefore) {
      const ssize_t n = ::pwrite(fd.get(), buf.get(), kChunk, static_cast<off_t>(written));
      if (n < 0) {
        err = errno;
        break;
      }
      written += static_cast<std::uint64_t>(n);
    }
    EXPECT_EQ(ErrnoName(err), "ENOSPC");
    EXPECT_LE(written, freeBefore);
    EXPECT_GT(written + kChunk, freeBefore - 64 * 1024);
    EXPECT_EQ(::fsync(fd.get()), 0) << std::strerror(errno);
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
}

}  // namespace
}  // namespace velkora::testing
