/*
 * Builds throwaway disks for tests out of temporary folders, loop devices, a FUSE program that
 * serves a failing image, and small mounted file systems. The factories return an empty optional
 * and a text in *error on failure; the half-built object already owns its parts, so an early
 * return also cleans up. Teardown follows dependence: unmount first, then end the program or
 * detach the loop device, and delete the folder with the image and mount point last. A move leaves
 * the source empty, so that only one object tears down. The device destructors print a failed
 * teardown to stderr, as they cannot return it.
 */
#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/loop.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn so that commands run with the test's own environment.
extern char** environ;

namespace velkora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A null error means that the caller does not want the text, so functions here can pass their own
// pointer on unchecked.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Takes the number instead of reading errno, so that a caller can save it before a close
// overwrites it, or pass a code that was returned rather than set.
std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// stat follows links, so a dangling link counts as absent, and so does a path that cannot be
// reached.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be read gives an empty string; PrepareFreeLoopNode relies on this to fall
// back to default device numbers.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Text that is all blanks has no first character to keep, and substr would throw if it were
  // given npos as the start.
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Mount points as the kernel lists them in /proc/self/mountinfo (field 5,
// with \040-style escapes undone).
bool IsMountPoint(const std::string& dir) {
  // The match is by exact text, so dir must be absolute, without links and without a trailing
  // slash. TempDir resolves its path to meet this.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      // The three digits are octal: "\040" gives 32, a space, so "/a\040b" decodes to "/a b". The
      // index moves to the last digit here and the loop's own step passes it.
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    if (decoded == dir) return true;
  }
  return false;
}

// Spawns argv with stdin from /dev/null and stdout/stderr to `outFd`, or to
// `outPath` when outFd < 0. No descriptor of ours leaks into the child: a
// stray loop device or FUSE file descriptor would keep them busy.
pid_t Spawn(const std::vector<std::string>& argv, int outFd, const std::string& outPath, bool search_path,
            int* spawnErrno) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the call. The null entry added after
  // them marks the end of the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in the order they were added. Descriptor 2 is copied from 1 once that is set,
  // so both streams share one file offset and do not overwrite each other in a log. Closing from 3
  // up comes last, because outFd is normally among those closed and must be copied first.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  const int rc = search_path ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                             : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number and does not report it through errno, hence the
    // separate out parameter.
    if (spawnErrno) *spawnErrno = rc;
    return -1;
  }
  return pid;
}

// Follows the shell's convention, so a command killed by SIGKILL (9) gives 137 and cannot be taken
// for a success.
int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits up to timeoutMs for `pid`; true once it was reaped.
bool WaitForExit(pid_t pid, int timeoutMs, int* statusOut) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // The child is polled before the deadline is tested, so a timeout of 0 still makes one check.
    // Stop and Start of FailingDisk use it that way.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (statusOut) *statusOut = status;
      return true;
    }
    // ECHILD means that there is no such child left to reap. That counts as exited, but statusOut
    // stays untouched. An interrupted call goes on to the deadline test and is tried again.
    if (r < 0 && errno != EINTR) return errno == ECHILD;
    if (Clock::now() >= deadline) return false;
    SleepMs(10);
  }
}

bool LoopAttached(const std::string& dev) {
  const auto slash = dev.rfind('/');
  // Without a slash rfind gives npos, and npos + 1 is 0, so a bare "loop0" works like
  // "/dev/loop0". The kernel shows the loop folder in sysfs only while a file is bound to the
  // device.
  const std::string name = dev.substr(slash + 1);
  return Exists("/sys/block/" + name + "/loop/backing_file");
}

// The /dev/loopN line that `losetup --show` prints, if any.
std::string LoopPathFrom(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    // A line that holds a space is a message that begins with the device name, not the bare path.
    if (line.rfind("/dev/loop", 0) == 0 && line.find(' ') == std::string::npos) return line;
  }
  return {};
}

// Asks the kernel for a free loop device and makes sure its node exists
// (without udev a freshly created device may have none). Returns its path.
std::string PrepareFreeLoopNode(std::string* error) {
  const int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (ctl < 0) {
    SetError(error, ErrnoText("open /dev/loop-control", errno));
    return {};
  }
  // The number is not reserved: another process may bind the device before the caller does, so the
  // caller has to be ready to ask again.
  const int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
  // Saved here because the close that follows may change errno.
  const int err = errno;
  ::close(ctl);
  if (n < 0) {
    SetError(error, ErrnoText("LOOP_CTL_GET_FREE", err));
    return {};
  }
  const std::string path = "/dev/loop" + std::to_string(n);
  if (Exists(path)) return path;
  unsigned majorNumber = 0, minorNumber = 0;
  const std::string devno = ReadSmallFile("/sys/block/loop" + std::to_string(n) + "/dev");
  if (std::sscanf(devno.c_str(), "%u:%u", &majorNumber, &minorNumber) != 2) {
    // When sysfs gives no numbers, use block major 7, which Linux assigns to the loop driver, with
    // the device number as minor: loop5 becomes 7:5.
    majorNumber = 7;
    minorNumber = static_cast<unsigned>(n);
  }
  // EEXIST means that someone else made the node after the check above, which serves just as well.
  if (::mknod(path.c_str(), S_IFBLK | 0660, makedev(majorNumber, minorNumber)) != 0 && errno != EEXIST) {
    SetError(error, ErrnoText("mknod " + path, errno));
    return {};
  }
  return path;
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

// The command is looked up in PATH, and its output and errors arrive mixed in one text. If the
// pipe or the spawn fails, output holds the reason and exitCode keeps the value that CommandResult
// starts with.
CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = ErrnoText("pipe", errno);
    return result;
  }
  int spawnErrno = 0;
  const pid_t pid = Spawn(argv, fds[1], {}, true, &spawnErrno);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    result.output = ErrnoText("cannot run " + argv[0], spawnErrno);
    return result;
  }
  // Drain the pipe before reaping. A command that prints more than the pipe holds would block in
  // write while the test blocked in waitpid. The parent's write end is closed by now, so the read
  // ends once the command's side is closed.
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = DecodeWaitStatus(status);
  return result;
}

// An empty text means that loop devices can be used; anything else is the reason a test gives for
// skipping.
std::string WhyNoLoopDevices() {
  if (!RunningAsRoot()) return "loop devices need root";
  const int fd = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (fd < 0) return ErrnoText("no loop support: open /dev/loop-control", errno);
  ::close(fd);
  if (RunCommand({"losetup", "--version"}).exitCode != 0) return "losetup is not installed";
  return {};
}

std::string WhyNoFuse() {
  if (!RunningAsRoot()) return "FUSE mounts in tests need root";
  // The open only probes the driver. No FUSE session starts until a descriptor is used for a
  // mount.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return ErrnoText("no FUSE support: open /dev/fuse", errno);
  ::close(fd);
  if (::access(kFailDiskFusePath, X_OK) != 0)
    return ErrnoText(std::string("faildisk_fuse not built at ") + kFailDiskFusePath, errno);
  return {};
}

// Puts one non-zero byte at the start of each MiB and leaves holes between them, so a long file
// takes up few blocks. The length is set first: with 2.5 MiB the bytes land at 0, 1 MiB and 2 MiB,
// and the rest of the tail stays a hole. Size 0 writes no byte.
bool WriteLongSparseFile(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  constexpr std::uint64_t kDataEvery = 1 << 20;
  bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (std::uint64_t at = 0; at < size && written; at += kDataEvery)
    written = ::pwrite(fd, "\x01", 1, static_cast<off_t>(at)) == 1;
  // close stands first so that the descriptor is released even when a write has failed.
  return ::close(fd) == 0 && written;
}

// Fills the file with PatternBytes of the absolute offset, so the contents do not depend on the
// chunk size, and a test can check any range by calling PatternBytes with the same offset and
// seed.
bool WritePatternFile(const std::string& path, std::uint64_t size, std::uint32_t seed, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, ErrnoText("open " + path, errno));
    return false;
  }
  constexpr std::size_t kChunk = 1 << 20;
  std::uint64_t done = 0;
  while (done < size) {
    // The last round takes what is left: 2.5 MiB is written as 1 MiB, 1 MiB and 512 KiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    const auto bytes = PatternBytes(done, n, seed);
    std::size_t put = 0;
    while (put < n) {
      // A short write is continued from where it stopped, with put added to both the buffer
      // position and the file offset.
      const ssize_t k = ::pwrite(fd, bytes.data() + put, n - put, static_cast<off_t>(done + put));
      if (k < 0) {
        if (errno == EINTR) continue;
        SetError(error, ErrnoText("write " + path, errno));
        ::close(fd);
        return false;
      }
      put += static_cast<std::size_t>(k);
    }
    done += n;
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) {
    SetError(error, ErrnoText("close " + path, errno));
    return false;
  }
  return true;
}

// Returns true only when dir ends up unmounted the ordinary way, which includes a dir that was not
// mounted to begin with.
bool UnmountWithRetry(const std::string& dir, int timeoutMs, std::string* error) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int last = 0;
  while (IsMountPoint(dir)) {
    if (::umount2(dir.c_str(), 0) == 0) continue;  // stacked mounts: go again
    last = errno;
    if (last == EINVAL) break;  // not (or no longer) a mount point
    // Only EBUSY is worth waiting for, since a user may let go within the time limit. Other errors
    // go straight to the lazy unmount.
    if (last != EBUSY || Clock::now() >= deadline) {
      // Last resort: detach it from the tree so nothing keeps using the
      // path; the kernel finishes when the last user goes.
      if (::umount2(dir.c_str(), MNT_DETACH) == 0) {
        // Still a failure although the path is free now: something goes on using the file system.
        // FailingDisk::Stop uses this result to decide how long to wait for its program.
        SetError(error, ErrnoText("umount " + dir + " needed a lazy unmount", last));
        return false;
      }
      SetError(error, ErrnoText("umount " + dir, errno));
      return false;
    }
    SleepMs(20);
  }
  return true;
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen letters over the six X's, so it needs a writable buffer that ends in
  // a null character.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error(ErrnoText("mkdtemp " + templ, errno));
  // Canonical, so the path compares equal to what the kernel reports for
  // mounts below it.
  char* real = ::realpath(buf.data(), nullptr);
  // If the path cannot be resolved, the name from mkdtemp is kept, because the folder exists by
  // now and Remove must be able to find it.
  path_ = real ? real : buf.data();
  std::free(real);
}

// The source is cleared explicitly, as a moved-from string may hold anything. A path left there
// would make its destructor delete the folder under the new owner.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The old folder has to go before path_ is overwritten, or nothing would remember to remove
    // it.
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { Remove(); }

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void TempDir::Remove() {
  // An empty path stands for a folder moved away or already removed, so Remove can be called
  // again.
  if (path_.empty()) return;
  // FTW_MOUNT keeps the walk on this file system: whatever is still mounted
  // below is left alone rather than emptied.
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int type, struct FTW*) {
        // FTW_DEPTH visits the contents before their folder, which is then empty and can be
        // removed. FTW_PHYS does not follow links, so a link is unlinked and its target stays.
        if (type == FTW_DP) {
          ::rmdir(p);
        } else {
          ::unlink(p);
        }
        // Returning 0 keeps the walk going even if this entry could not be removed.
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  path_.clear();
}

// ------------------------------------------------------------- LoopDevice

std::optional<FailingDrive> FailingDrive::Start(const std::string& backing, const FailingDiskOptions& options,
                                                std::string* error) {
  FailingDrive drive;
  drive.disk = FailingDisk::Start(backing, options, error);
  if (!drive.disk) return std::nullopt;
  // The loop device is bound to the file that the FUSE program serves, not to the backing image,
  // so block reads pass through the program and meet its failures. If this fails, the return below
  // also ends the disk just started.
  drive.loop = LoopDevice::Attach(drive.disk->Path(), {}, error);
  if (!drive.loop) return std::nullopt;
  return drive;
}

std::optional<LoopDevice> LoopDevice::Attach(const std::string& file, const LoopOptions& options, std::string* error) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) {
    SetError(error, why);
    return std::nullopt;
  }
  std::vector<std::string> flags;
  // A sector size of 0 leaves the choice to losetup.
  if (options.sectorSize) {
    flags.push_back("--sector-size");
    flags.push_back(std::to_string(options.sectorSize));
  }
  if (options.readOnly) flags.push_back("--read-only");
  if (options.scanPartitions) flags.push_back("--partscan");

  // The first try lets losetup choose the device and bind it in one command; --show makes it print
  // the path that LoopPathFrom looks for.
  std::vector<std::string> argv = {"losetup", "--find", "--show"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(file);
  CommandResult r = RunCommand(argv);
  if (r.Ok()) {
    if (std::string dev = LoopPathFrom(r.output); !dev.empty()) return Adopt(dev, error);
  }
  std::string why = "losetup --find: " + Trim(r.output);
  // losetup may fail because no free device exists yet, or because the one
  // the kernel made has no node here, or because another test took the same
  // free device between asking and attaching: ask the kernel, make the node,
  // and attach to that device explicitly.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The kernel is asked afresh in each round, so a device that another process has taken in the
    // meantime is not tried again.
    std::string nodeError;
    const std::string dev = PrepareFreeLoopNode(&nodeError);
    if (dev.empty()) {
      why += "; " + nodeError;
      break;
    }
    argv = {"losetup", "--show"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(dev);
    argv.push_back(file);
    r = RunCommand(argv);
    if (r.Ok()) return Adopt(dev, error);
    // Replaces the text of the earlier try, so that the caller sees the latest failure.
    why = "losetup " + dev + ": " + Trim(r.output);
    SleepMs(20);
  }
  SetError(error, why);
  return std::nullopt;
}

// Takes charge of a device that losetup has just bound. It holds the device open and then turns on
// autoclear, so the kernel detaches it when the last descriptor closes, even if the test dies
// without running destructors. The open must come first: with autoclear set and no holder, the
// next program to open and close the device would detach it.
std::optional<LoopDevice> LoopDevice::Adopt(const std::string& dev, std::string* error) {
  // Wrapped at once, so any failure below still detaches it.
  LoopDevice loop(dev, ::open(dev.c_str(), O_RDONLY | O_CLOEXEC));
  if (loop.holderFd_ < 0) {
    SetError(error, ErrnoText("open " + dev, errno));
    return std::nullopt;
  }
  // The status is read, changed and written back, because setting it replaces fields such as the
  // offset and size limit as well. A blank structure would lose what losetup had set.
  loop_info64 info{};
  if (::ioctl(loop.holderFd_, LOOP_GET_STATUS64, &info) != 0) {
    SetError(error, ErrnoText("LOOP_GET_STATUS64 " + dev, errno));
    return std::nullopt;
  }
  info.lo_flags |= LO_FLAGS_AUTOCLEAR;
  if (::ioctl(loop.holderFd_, LOOP_SET_STATUS64, &info) != 0) {
    SetError(error, ErrnoText("LOOP_SET_STATUS64 " + dev, errno));
    return std::nullopt;
  }
  return loop;
}

LoopDevice::LoopDevice(LoopDevice&& other) noexcept : path_(std::move(other.path_)), holderFd_(other.holderFd_) {
  // The descriptor is a plain int that a move merely copies. Unless it is reset here, both objects
  // would close it.
  other.path_.clear();
  other.holderFd_ = -1;
}

LoopDevice& LoopDevice::operator=(LoopDevice&& other) noexcept {
  if (this != &other) {
    // Release the current device first; once the two fields are overwritten, nothing here would
    // know of it any more.
    Detach();
    path_ = std::move(other.path_);
    holderFd_ = other.holderFd_;
    other.path_.clear();
    other.holderFd_ = -1;
  }
  return *this;
}

LoopDevice::~LoopDevice() {
  std::string error;
  // An object that was moved from or already detached has nothing left to release, so Detach
  // returns true and nothing is printed.
  if (!Detach(&error)) std::fprintf(stderr, "LoopDevice: %s\n", error.c_str());
}

std::optional<LoopDevice> LoopDevice::AttachAt(const std::string& device, const std::string& file, std::string* error) {
  // A device just detached may still be held for a moment by whoever probed
  // it (udev, blkid): the kernel refuses it as busy until they let go.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    // Binds the file to the device the caller names instead of a free one, so a test can put a
    // different file behind a known path.
    const CommandResult r = RunCommand({"losetup", device, file});
    if (r.Ok()) return Adopt(device, error);
    // Only a message with the word "busy" is tried again, every 50 ms for about 3 s. Other
    // failures return at once.
    if (r.output.find("busy") == std::string::npos || Clock::now() > deadline) {
      SetError(error, "losetup " + device + ": " + Trim(r.output));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Can be called again after success or failure: the first call empties path_ and holderFd_, and
// later ones return true without touching a device that may have a new user.
bool LoopDevice::Detach(std::string* error) {
  // Partitions added by hand (partx) outlive the binding and would appear,
  // with stale offsets, on the next file attached to this device.
  if (!path_.empty()) {
    const std::string name = path_.substr(path_.rfind('/') + 1);
    // This has to run while the holder is still open, because closing it may already detach the
    // device. For /dev/loop0 the folder looked for is /sys/block/loop0/loop0p1.
    if (Exists("/sys/block/" + name + "/" + name + "p1")) RunCommand({"partx", "-d", path_});
  }
  if (holderFd_ >= 0) {
    // With autoclear set, closing the last descriptor detaches the device.
    ::close(holderFd_);
    holderFd_ = -1;
  }
  if (path_.empty()) return true;
  const std::string dev = std::move(path_);
  path_.clear();
  std::string why;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    // In the ordinary case the close above has done all the work, and losetup is not needed.
    if (!LoopAttached(dev)) return true;
    const CommandResult r = RunCommand({"losetup", "-d", dev});
    // With a descriptor still open somewhere the kernel only marks the
    // device to detach on last close; wait a little for that close.
    if (!LoopAttached(dev)) return true;
    // losetup -d can succeed while the device stays bound, so the outcome is judged by sysfs, and
    // this text tells the two cases apart.
    why = r.Ok() ? dev + " is still open somewhere; it detaches on last close"
                 : "losetup -d " + dev + ": " + Trim(r.output);
    if (Clock::now() >= deadline) break;
    SleepMs(20);
  }
  SetError(error, why);
  return false;
}

// ------------------------------------------------------------ FailingDisk

std::optional<FailingDisk> FailingDisk::Start(const std::string& backing, const FailingDiskOptions& options,
                                              std::string* error) {
  if (const std::string why = WhyNoFuse(); !why.empty()) {
    SetError(error, why);
    return std::nullopt;
  }
  if (!Exists(backing)) {
    SetError(error, ErrnoText("backing image " + backing, ENOENT));
    return std::nullopt;
  }
  FailingDisk disk;
  try {
    // TempDir reports failure by throwing; here it is turned into the *error text that callers of
    // Start expect.
    disk.dir_.emplace("velkora-faildisk");
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return std::nullopt;
  }
  disk.mountDir_ = disk.dir_->File("mnt");
  if (::mkdir(disk.mountDir_.c_str(), 0755) != 0) {
    SetError(error, ErrnoText("mkdir " + disk.mountDir_, errno));
    return std::nullopt;
  }

  std::vector<std::string> argv = {kFailDiskFusePath, "--die-with-parent"};
  // Each pair becomes one option with both ends included: {100, 103} is passed as "--bad 100-103".
  for (const auto& [first, last] : options.badSectors) {
    argv.push_back("--bad");
    argv.push_back(std::to_string(first) + "-" + std::to_string(last));
  }
  // Tests whether a budget was set, not whether it is above zero, so a budget of 0 bytes is passed
  // on as well.
  if (options.goneAfterBytes) {
    argv.push_back("--gone-after-bytes");
    argv.push_back(std::to_string(*options.goneAfterBytes));
  }
  // 0 is no error number, so it means that the option is left out.
  if (options.goneErrno) {
    argv.push_back("--gone-errno");
    argv.push_back(std::to_string(options.goneErrno));
  }
  argv.push_back(backing);
  argv.push_back(disk.mountDir_);

  int spawnErrno = 0;
  // The program keeps running after Start returns, so its output goes to a file. A pipe would need
  // someone to drain it, or the program could block. Log reads the file back for the error texts
  // below.
  disk.pid_ = Spawn(argv, -1, disk.dir_->File("log"), false, &spawnErrno);
  if (disk.pid_ < 0) {
    SetError(error, ErrnoText("cannot start faildisk_fuse", spawnErrno));
    return std::nullopt;
  }
  // From here on the destructor cleans up whatever happened.
  disk.mounted_ = true;
  const std::string served = disk.mountDir_ + "/disk";
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Both tests are needed: the folder exists before the mount, and the served file shows that
    // the mounted program answers.
    if (IsMountPoint(disk.mountDir_) && Exists(served)) break;
    int status = 0;
    // Checks without waiting, so a program that fails at start is reported at once with its exit
    // code and log instead of after the full 10 s.
    if (WaitForExit(disk.pid_, 0, &status)) {
      // The child is already reaped, so the destructor must neither wait for this pid nor signal
      // it.
      disk.pid_ = -1;
      SetError(error, "faildisk_fuse exited with " + std::to_string(DecodeWaitStatus(status)) + ": " + disk.Log());
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      SetError(error, "faildisk_fuse did not mount within 10 s: " + disk.Log());
      return std::nullopt;
    }
    SleepMs(10);
  }
  disk.path_ = served;
  return disk;
}

FailingDisk::FailingDisk(FailingDisk&& other) noexcept
    : dir_(std::move(other.dir_)),
      mountDir_(std::move(other.mountDir_)),
      path_(std::move(other.path_)),
      pid_(other.pid_),
      mounted_(other.mounted_) {
  // A moved-from optional still holds a value, hence the reset. pid_ and mounted_ were only
  // copied; if they stayed set, the source's destructor would unmount and end the program that now
  // belongs to this object.
  other.dir_.reset();
  other.mountDir_.clear();
  other.path_.clear();
  other.pid_ = -1;
  other.mounted_ = false;
}

FailingDisk& FailingDisk::operator=(FailingDisk&& other) noexcept {
  if (this != &other) {
    // End the current program and mount before their pid and path are overwritten.
    Stop();
    dir_ = std::move(other.dir_);
    mountDir_ = std::move(other.mountDir_);
    path_ = std::move(other.path_);
    pid_ = other.pid_;
    mounted_ = other.mounted_;
    other.dir_.reset();
    other.mountDir_.clear();
    other.path_.clear();
    other.pid_ = -1;
    other.mounted_ = false;
  }
  return *this;
}

FailingDisk::~FailingDisk() {
  std::string error;
  if (!Stop(&error)) std::fprintf(stderr, "FailingDisk: %s\n", error.c_str());
}

// Gives an empty text once Stop has removed the folder, so the log must be read before that.
std::string FailingDisk::Log() const { return dir_ ? ReadSmallFile(dir_->File("log")) : std::string(); }

bool FailingDisk::Stop(std::string* error) {
  bool ok = true;
  std::string why;
  if (mounted_) {
    ok = UnmountWithRetry(mountDir_, 3000, &why);
    // Cleared even if the unmount failed, so that a later Stop, such as the destructor's, does not
    // go through the wait again.
    mounted_ = false;
  }
  if (pid_ > 0) {
    // A clean unmount ends the FUSE session and the program exits. After a
    // lazy one something still uses the file and the session lives on, so
    // end the program at once: the user then gets ENOTCONN.
    int status = 0;
    // After a clean unmount the program gets 5 s to leave by itself. Otherwise it is checked once
    // and then sent SIGTERM, with SIGKILL following if it is still there 2 s later.
    if (!WaitForExit(pid_, ok ? 5000 : 0, &status)) {
      ::kill(pid_, SIGTERM);
      if (!WaitForExit(pid_, 2000, &status)) {
        ::kill(pid_, SIGKILL);
        WaitForExit(pid_, 5000, &status);
      }
      // An earlier unmount error is kept, as it is the likelier cause of the program staying
      // alive.
      if (why.empty()) why = "faildisk_fuse did not exit after unmounting";
      ok = false;
    }
    pid_ = -1;
    // A lazy unmount leaves the mount point behind; try once more now that
    // the program is gone.
    if (IsMountPoint(mountDir_)) ::umount2(mountDir_.c_str(), MNT_DETACH);
  }
  path_.clear();
  // The folder goes last because it holds the mount point and the log. Unmounting first also keeps
  // the removal away from the served files.
  dir_.reset();
  if (!ok) SetError(error, why);
  return ok;
}

bool FailingDisk::Control(const std::string& command, std::string* error) {
  if (mountDir_.empty()) {
    SetError(error, "FailingDisk is stopped");
    return false;
  }
  const std::string ctl = mountDir_ + "/ctl";
  const int fd = ::open(ctl.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrnoText("open " + ctl, errno));
    return false;
  }
  const std::string text = command + "\n";
  // The command goes out in a single write, so if the program refuses it, the error comes back as
  // the result of this call.
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    // A short write sets no errno, so it is reported as EIO instead of whatever number was left
    // over.
    SetError(error, ErrnoText("control command '" + command + "'", n < 0 ? err : EIO));
    return false;
  }
  return true;
}

bool FailingDisk::AddBadSectors(std::uint64_t first, std::uint64_t last, std::string* error) {
  // Both ends count, so first and last may be equal: 2000 and 2000 send "bad 2000-2000", which is
  // one sector.
  return Control("bad " + std::to_string(first) + "-" + std::to_string(last), error);
}

bool FailingDisk::ClearBadSectors(std::string* error) { return Control("good all", error); }

// The error is sent as a number: ENODEV goes out as "gone 19" on Linux.
bool FailingDisk::SetGone(int err, std::string* error) { return Control("gone " + std::to_string(err), error); }

bool FailingDisk::SetGoneAfterBytes(std::uint64_t bytes, int err, std::string* error) {
  // The budget comes first and then the error number, so 256 KiB with ENODEV is sent as
  // "gone-after-bytes 262144 19".
  return Control("gone-after-bytes " + std::to_string(bytes) + " " + std::to_string(err), error);
}

bool FailingDisk::ClearGone(std::string* error) { return Control("back", error); }

std::optional<FailingDiskStatus> FailingDisk::Status(std::string* error) const {
  if (mountDir_.empty()) {
    SetError(error, "FailingDisk is stopped");
    return std::nullopt;
  }
  const std::string ctl = mountDir_ + "/ctl";
  const int fd = ::open(ctl.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrnoText("open " + ctl, errno));
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  FailingDiskStatus s;
  std::istringstream in(text);
  std::string key;
  while (in >> key) {
    // The rest of this line is skipped as text. Read as a number it could fail and end the loop
    // before the keys that follow.
    if (key == "bad") {
      std::string rest;
      std::getline(in, rest);
      continue;
    }
    std::int64_t value = 0;
    // Parsing stops at a value that is not a number, and fields not reached keep their defaults.
    // An unknown key with a number is passed over.
    if (!(in >> value)) break;
    if (key == "bytes_read")
      s.bytesRead = static_cast<std::uint64_t>(value);
    else if (key == "reread_bytes")
      s.rereadBytes = static_cast<std::uint64_t>(value);
    else if (key == "reads")
      s.reads = static_cast<std::uint64_t>(value);
    else if (key == "bad_reads")
      s.badReads = static_cast<std::uint64_t>(value);
    else if (key == "gone_reads")
      s.goneReads = static_cast<std::uint64_t>(value);
    else if (key == "writes")
      s.writes = static_cast<std::uint64_t>(value);
    else if (key == "gone")
      s.gone = static_cast<int>(value);
    else if (key == "gone_after_bytes")
      s.goneAfterBytes = value;
  }
  return s;
}

// ------------------------------------------------------ MountedFileSystem

std::optional<MountedFileSystem> MountedFileSystem::Create(std::uint64_t sizeBytes, const std::string& fsType,
                                                           std::string* error) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) {
    SetError(error, why);
    return std::nullopt;
  }
  MountedFileSystem fs;
  try {
    fs.dir_.emplace("velkora-fs");
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return std::nullopt;
  }
  const std::string image = fs.dir_->File("fs.img");
  fs.mountDir_ = fs.dir_->File("mnt");
  if (::mkdir(fs.mountDir_.c_str(), 0755) != 0) {
    SetError(error, ErrnoText("mkdir " + fs.mountDir_, errno));
    return std::nullopt;
  }
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Setting the length without writing gives a sparse image, so its blocks take up space only as
  // they are used. The message is built before the close below, while errno still belongs to the
  // failed call.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) {
    SetError(error, ErrnoText("create " + image, errno));
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  ::close(fd);

  std::vector<std::string> mkfs = {"mkfs." + fsType};
  if (fsType == "ext4" || fsType == "ext3" || fsType == "ext2") {
    // 4 KiB blocks, no reserved blocks, no journal, everything initialised
    // now: the free space is exactly what a test can fill, and no lazy
    // background writer runs while it does.
    mkfs.insert(mkfs.end(),
                {"-q", "-F", "-b", "4096", "-m", "0", "-O", "^has_journal", "-E", "lazy_itable_init=0,nodiscard"});
  }
  mkfs.push_back(image);
  if (const CommandResult r = RunCommand(mkfs); !r.Ok()) {
    SetError(error, mkfs[0] + " failed: " + Trim(r.output));
    return std::nullopt;
  }
  std::string why;
  // The file system is made in the image first and the device attached afterwards, so no other
  // user of the file is around while mkfs writes to it.
  fs.loop_ = LoopDevice::Attach(image, {}, &why);
  if (!fs.loop_) {
    SetError(error, why);
    return std::nullopt;
  }
  if (::mount(fs.loop_->Path().c_str(), fs.mountDir_.c_str(), fsType.c_str(), 0, nullptr) != 0) {
    SetError(error, ErrnoText("mount " + fs.loop_->Path() + " on " + fs.mountDir_, errno));
    return std::nullopt;
  }
  // Set only after mount has succeeded. If it fails, the destructor skips the unmount and just
  // detaches the device and removes the folder.
  fs.mounted_ = true;
  return fs;
}

MountedFileSystem::MountedFileSystem(MountedFileSystem&& other) noexcept
    : dir_(std::move(other.dir_)),
      loop_(std::move(other.loop_)),
      mountDir_(std::move(other.mountDir_)),
      mounted_(other.mounted_) {
  // Both optionals still hold emptied objects after the move; resetting them and clearing mounted_
  // leaves the source's destructor with nothing to do.
  other.dir_.reset();
  other.loop_.reset();
  other.mountDir_.clear();
  other.mounted_ = false;
}

MountedFileSystem& MountedFileSystem::operator=(MountedFileSystem&& other) noexcept {
  if (this != &other) {
    // The old file system must be unmounted while its device and folder are still known, so this
    // comes before the members are replaced.
    Unmount();
    dir_ = std::move(other.dir_);
    loop_ = std::move(other.loop_);
    mountDir_ = std::move(other.mountDir_);
    mounted_ = other.mounted_;
    other.dir_.reset();
    other.loop_.reset();
    other.mountDir_.clear();
    other.mounted_ = false;
  }
  return *this;
}

MountedFileSystem::~MountedFileSystem() {
  std::string error;
  if (!Unmount(&error)) std::fprintf(stderr, "MountedFileSystem: %s\n", error.c_str());
}

std::uint64_t MountedFileSystem::FreeBytes() const {
  struct statvfs st;
  if (::statvfs(mountDir_.c_str(), &st) != 0) return 0;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. The ext file systems made by Create reserve no blocks, so root has no more
  // than this either. A failed statvfs gives 0, the same as a full file system.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Undoes Create backwards. The file system goes first, because while mounted it keeps the loop
// device open and the kernel would put off the detach. The folder goes last, as it holds the image
// behind the device. A failure in one step does not stop the next.
bool MountedFileSystem::Unmount(std::string* error) {
  bool ok = true;
  std::string why;
  if (mounted_) {
    ok = UnmountWithRetry(mountDir_, 3000, &why);
    mounted_ = false;
  }
  if (loop_) {
    std::string loopError;
    if (!loop_->Detach(&loopError)) {
      ok = false;
      // Both failures are reported in one text, parted by "; ", as a busy mount often makes the
      // detach fail too.
      why += (why.empty() ? "" : "; ") + loopError;
    }
    // Destroying the device calls Detach once more, which does nothing because the call above has
    // emptied its path.
    loop_.reset();
  }
  dir_.reset();
  if (!ok) SetError(error, why);
  return ok;
}

}  // namespace velkora::testing
