// Fixtures for tests that need real kernel parts: temp dirs, loop devices, a
// failing disk served by FUSE, and a small mounted file system.
//
// Every fixture cleans up in its destructor, also when the test failed, and
// is move-only. Fixtures that need root or kernel support are created by a
// static factory that returns an empty optional and fills `*error` instead of
// throwing, so a test can GTEST_SKIP or fail with the reason:
//
//   std::string why;
//   if (!velkora::testing::RunningAsRoot()) GTEST_SKIP() << "needs root";
//   FailingDiskOptions options;
//   options.badSectors = {{100, 103}};
//   auto disk = FailingDisk::Start(image, options, &why);
//   ASSERT_TRUE(disk) << why;
//   auto loop = LoopDevice::Attach(disk->Path(), {}, &why);
//   ASSERT_TRUE(loop) << why;
//
// Declare the FailingDisk before the LoopDevice over its file: members and
// locals are destroyed in reverse order, so the loop is detached first and
// the FUSE mount is then no longer busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkora::testing {

// Path of the faildisk_fuse program built with the tests.
inline constexpr const char* kFailDiskFusePath = VELKORA_FAILDISK_FUSE_PATH;

bool RunningAsRoot();

struct CommandResult {
  int exitCode = -1;   // exit status, or 128 + signal, or -1 if not started
  std::string output;  // stdout and stderr together
  bool Ok() const { return exitCode == 0; }
};

// Runs argv[0] (looked up in PATH) without a shell and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Empty when loop devices can be used here, else why not.
std::string WhyNoLoopDevices();
// Empty when FUSE mounts can be made here, else why not.
std::string WhyNoFuse();

// The byte at `offset` of the test pattern for `seed`. Every 8-byte word
// depends on its offset, so misplaced or stale data shows.
std::uint8_t PatternByte(std::uint64_t offset, std::uint32_t seed = 0);
// `length` bytes of the pattern starting at `offset`.
std::vector<std::uint8_t> PatternBytes(std::uint64_t offset, std::size_t length, std::uint32_t seed = 0);
// Creates or truncates `path` and fills it with `size` pattern bytes.
bool WritePatternFile(const std::string& path, std::uint64_t size, std::uint32_t seed = 0,
                      std::string* error = nullptr);

// A file of `size` bytes that costs no disk and takes a while to copy: sparse,
// with one byte of data in every mebibyte, so that a copy reads its blocks
// rather than passing over them as holes. For tests that stop a copy midway.
bool WriteLongSparseFile(const std::string& path, std::uint64_t size);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the
// end. Removal does not descend into file systems still mounted below it.
class TempDir {
 public:
  // Throws std::runtime_error if the directory cannot be made.
  explicit TempDir(const std::string& prefix = "velkora-test");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  void Remove();
  std::string path_;
};

struct LoopOptions {
  unsigned sectorSize = 0;  // logical sector size; 0 = the kernel's 512
  bool readOnly = false;
  bool scanPartitions = false;  // losetup -P: the kernel reads the partition table
};

// A loop device over a file, detached in the destructor.
//
// The device is marked to detach on last close (autoclear) and this object
// keeps a read-only descriptor of it open while it lives: should the test
// process die without running destructors, the kernel closes that
// descriptor and the device detaches by itself. A plain open like this does
// not stop other openers, O_EXCL included.
class LoopDevice {
 public:
  static std::optional<LoopDevice> Attach(const std::string& file, const LoopOptions& options = {},
                                          std::string* error = nullptr);
  // The free loop device of that path attached to the file: another medium
  // under the name of a device detached before.
  static std::optional<LoopDevice> AttachAt(const std::string& device, const std::string& file,
                                            std::string* error = nullptr);
  LoopDevice(LoopDevice&& other) noexcept;
  LoopDevice& operator=(LoopDevice&& other) noexcept;
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice();

  // "/dev/loopN".
  const std::string& Path() const { return path_; }
  // Detaches now; afterwards Path() is empty. Safe to call twice.
  bool Detach(std::string* error = nullptr);

 private:
  LoopDevice(std::string path, int holderFd) : path_(std::move(path)), holderFd_(holderFd) {}
  static std::optional<LoopDevice> Adopt(const std::string& dev, std::string* error);
  std::string path_;
  int holderFd_ = -1;
};

// Counters and state of a FailingDisk, as its control file reports them.
struct FailingDiskStatus {
  std::uint64_t bytesRead = 0;       // bytes served by successful reads
  std::uint64_t reads = 0;           // successful read requests
  std::uint64_t badReads = 0;        // reads failed by a bad sector
  std::uint64_t goneReads = 0;       // reads failed because the drive is gone
  std::uint64_t writes = 0;          // successful write requests
  int gone = 0;                      // 0, or the errno the drive fails with
  std::int64_t goneAfterBytes = -1;  // total-bytes trigger, -1 if none
  std::uint64_t rereadBytes = 0;     // bytes served of sectors served before
};

struct FailingDiskOptions {
  // Inclusive ranges of 512-byte sectors whose reads fail with EIO.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> badSectors = {};
  // If set, the drive goes once this many bytes have been read in total:
  // the read that would pass the total fails, and all I/O after it.
  std::optional<std::uint64_t> goneAfterBytes = std::nullopt;
  int goneErrno = 0;  // errno of the gone drive; 0 = ENODEV
};

// faildisk_fuse serving a backing image as <MountDir()>/disk. The served
// file's reads pass through to the image unless a bad sector or the gone
// state fails them. The destructor unmounts and reaps the process.
class FailingDisk {
 public:
  static std::optional<FailingDisk> Start(const std::string& backing, const FailingDiskOptions& options = {},
                                          std::string* error = nullptr);
  FailingDisk(FailingDisk&& other) noexcept;
  FailingDisk& operator=(FailingDisk&& other) noexcept;
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;
  ~FailingDisk();

  // The served image file.
  const std::string& Path() const { return path_; }
  const std::string& MountDir() const { return mountDir_; }
  // faildisk_fuse's stdout and stderr, for failure messages.
  std::string Log() const;

  // Run-time control; each returns false and fills `*error` on failure.
  bool AddBadSectors(std::uint64_t first, std::uint64_t last, std::string* error = nullptr);
  bool ClearBadSectors(std::string* error = nullptr);
  // From now on every read, write and open of the image fails with `err`.
  bool SetGone(int err, std::string* error = nullptr);
  // The drive goes once `bytes` more bytes have been read.
  bool SetGoneAfterBytes(std::uint64_t bytes, int err, std::string* error = nullptr);
  // The drive answers again; clears a pending byte trigger too.
  bool ClearGone(std::string* error = nullptr);
  // Sends any command of faildisk_fuse's control file.
  bool Control(const std::string& command, std::string* error = nullptr);
  std::optional<FailingDiskStatus> Status(std::string* error = nullptr) const;

  // Unmounts and reaps now; afterwards Path() is empty. Safe to call twice.
  bool Stop(std::string* error = nullptr);

 private:
  FailingDisk() = default;
  std::optional<TempDir> dir_;  // holds the mount dir and the log
  std::string mountDir_;
  std::string path_;
  int pid_ = -1;
  bool mounted_ = false;
};

// A drive that fails as told: a loop device over a FailingDisk. The disk is
// declared first, so the loop over it is detached before it is unmounted.
struct FailingDrive {
  static std::optional<FailingDrive> Start(const std::string& backing, const FailingDiskOptions& options = {},
                                           std::string* error = nullptr);
  const std::string& Path() const { return loop->Path(); }

  std::optional<FailingDisk> disk;
  std::optional<LoopDevice> loop;
};

// A small file system image on a loop device, mounted on a temp dir. Its
// size is fixed, so writing past its free space fails with ENOSPC.
class MountedFileSystem {
 public:
  // `sizeBytes` is the image size; `fsType` is a type with a mkfs.<type>
  // ("ext4" is made without reserved blocks or journal, so the whole free
  // space is writable and nothing is written behind the test's back).
  static std::optional<MountedFileSystem> Create(std::uint64_t sizeBytes, const std::string& fsType = "ext4",
                                                 std::string* error = nullptr);
  MountedFileSystem(MountedFileSystem&& other) noexcept;
  MountedFileSystem& operator=(MountedFileSystem&& other) noexcept;
  MountedFileSystem(const MountedFileSystem&) = delete;
  MountedFileSystem& operator=(const MountedFileSystem&) = delete;
  ~MountedFileSystem();

  // The mount point.
  const std::string& Path() const { return mountDir_; }
  const std::string& Device() const { return loop_->Path(); }
  // Free bytes available to root now (statvfs f_bavail * f_frsize).
  std::uint64_t FreeBytes() const;
  // Unmounts and detaches now. Safe to call twice.
  bool Unmount(std::string* error = nullptr);

 private:
  MountedFileSystem() = default;
  std::optional<TempDir> dir_;  // holds the image and the mount point
  std::optional<LoopDevice> loop_;
  std::string mountDir_;
  bool mounted_ = false;
};

// Unmounts `dir`: plain umount, retried while busy for up to `timeoutMs`,
// then a lazy unmount as the last resort. True if nothing is mounted there
// any more.
bool UnmountWithRetry(const std::string& dir, int timeoutMs = 5000, std::string* error = nullptr);

// Whole files as bytes; writing throws std::runtime_error when it fails.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace velkora::testing
