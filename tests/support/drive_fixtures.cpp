/*
 * Sets up real block devices and mounts for tests by running system tools, so it needs the rights
 * to attach loop devices and to mount. A drive is built in a fixed order: image file, partition
 * table, loop device, partition node, file system, then files written through a short mount.
 * Helpers that take an error pointer report failure by their return value and put the text there.
 * Cleanup sits in the destructors, so a setup that stops halfway undoes what it had done. The
 * remaining functions read back what the kernel or a directory shows.
 */
#include "drive_fixtures.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "nobody_child.h"

namespace velkora::testing {
namespace {

bool Run(const std::vector<std::string>& argv, std::string* error) {
  const CommandResult result = RunCommand(argv);
  if (!result.Ok() && error) *error = argv[0] + ": " + result.output;
  return result.Ok();
}

// Polls up to 200 times, 10 ms apart, so it gives up after about two seconds. A path that exists
// but is no block device doesn't count.
bool WaitForNode(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// Success of partx isn't enough: the node under /dev may appear a little later, and a mount or
// mkfs before that would fail.
bool AddPartitions(const std::string& drivePath, std::string* error) {
  if (!Run({"partx", "-a", drivePath}, error)) return false;
  if (WaitForNode(drivePath + "p1")) return true;
  if (error) *error = "no node for " + drivePath + "p1";
  return false;
}

bool WritePartitionTable(const std::string& path, uint64_t bytes, uint64_t start, std::string* error) {
  WriteFileBytes(path, {});
  std::filesystem::resize_file(path, bytes);
  // Sizes are in 512-byte sectors: 8192 of them make the 4 MiB partition. The layout goes through
  // a single-quoted shell word, as does the path, so neither may hold a single quote.
  const std::string layout = "label: dos\nstart=" + std::to_string(start) + ", size=8192, type=83\n";
  return Run({"sh", "-c", "printf '" + layout + "' | sfdisk -q '" + path + "'"}, error);
}

std::optional<uint64_t> FirstPartitionStart(const std::string& drivePath) {
  const std::string name = std::filesystem::path(drivePath).filename();
  // For /dev/loop7 this reads /sys/class/block/loop7/loop7p1/start. Without partition 1 the file
  // doesn't exist, the read fails and the result is nullopt.
  std::ifstream start("/sys/class/block/" + name + "/" + name + "p1/start");
  uint64_t sector = 0;
  if (!(start >> sector)) return std::nullopt;
  return sector;
}

std::optional<PartitionedDrive> PartitionedDrive::Create(uint64_t sizeBytes, uint64_t partitionBytes,
                                                         const std::string& label,
                                                         const std::vector<std::string>& files, std::string* error) {
  PartitionedDrive drive;
  WriteFileBytes(drive.Image(), {});
  std::filesystem::resize_file(drive.Image(), sizeBytes);
  // Sector 2048 is 1 MiB, and 8 MiB of partition becomes size=16384. The temporary stream closes
  // at the end of the statement, so the layout is on file before sfdisk reads it.
  std::ofstream(drive.dir_.File("layout")) << "label: dos\nstart=2048, size=" << partitionBytes / 512 << ", type=83\n";
  if (!Run({"sh", "-c", "sfdisk -q '" + drive.Image() + "' < '" + drive.dir_.File("layout") + "'"}, error))
    return std::nullopt;
  drive.loop_ = LoopDevice::Attach(drive.Image(), {}, error);
  if (!drive.loop_ || !AddPartitions(drive.Path(), error)) return std::nullopt;
  // With lazy_itable_init=0 the inode tables are written now, not by the kernel in the background
  // after a mount, which would change the drive under a test.
  if (!Run({"mkfs.ext4", "-q", "-F", "-L", label, "-O", "^has_journal", "-E", "lazy_itable_init=0,nodiscard",
            drive.Partition()},
           error))
    return std::nullopt;
  drive.mountPoint_ = drive.dir_.File("mnt");
  std::filesystem::create_directory(drive.mountPoint_);
  if (!drive.Mount("", error)) return std::nullopt;
  // Each stream is closed before the next name, so no open file keeps the unmount below from
  // succeeding.
  for (const std::string& name : files) std::ofstream(drive.mountPoint_ + "/" + name) << "contents of " << name << "\n";
  drive.Unmount();
  return drive;
}

// Runs before the members are destroyed, so the file system is off before loop_ and then dir_ go.
// Without a loop device nothing can have been mounted.
PartitionedDrive::~PartitionedDrive() {
  if (loop_) Unmount();
}

bool PartitionedDrive::Mount(const std::string& options, std::string* error) {
  std::vector<std::string> argv = {"mount", "-t", "ext4"};
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  argv.insert(argv.end(), {Partition(), mountPoint_});
  return Run(argv, error);
}

void PartitionedDrive::Unmount() { UnmountWithRetry(mountPoint_); }

std::optional<UsersMountPoint> UsersMountPoint::Create(std::string* error) {
  UsersMountPoint point;
  namespace fs = std::filesystem;
  // Mode 0711 lets nobody pass through to the folders below, but not list or change this one.
  fs::permissions(point.dir_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(point.dir_.File("elsewhere/way/mnt"));
  fs::create_directories(point.dir_.File("user/way/mnt"));
  // Renaming an entry takes write access to its parent, so nobody must own user to move way, and
  // way to move mnt.
  for (const char* folder : {"user", "user/way", "user/way/mnt"})
    if (!GiveToNobody(point.dir_.File(folder), error)) return std::nullopt;
  point.path_ = point.dir_.File("user/way/mnt");
  point.elsewhere_ = point.dir_.File("elsewhere/way/mnt");
  return point;
}

UsersMountPoint::~UsersMountPoint() {
  // Create sets path_ last, so it is still empty when setup failed, and nothing was mounted by
  // then.
  if (path_.empty()) return;
  for (const std::string& point : {path_, elsewhere_, path_ + ".old"})
    if (std::filesystem::is_directory(point)) UnmountWithRetry(point);
}

bool UsersMountPoint::Change(PointChange change, std::string* error) {
  const std::string way = dir_.File("user/way"), elsewhereWay = dir_.File("elsewhere/way");
  const std::string path = path_, elsewhere = elsewhere_;
  const std::string verdict = RunAsNobody([&]() -> std::string {
    // Each filesystem call resets this code, so the second step runs only if the first succeeded;
    // otherwise it would hide the first error. An empty verdict means success.
    std::error_code failed;
    switch (change) {
      case PointChange::None: break;
      case PointChange::PointIsLink:
        std::filesystem::rename(path, path + ".old", failed);
        if (!failed) std::filesystem::create_directory_symlink(elsewhere, path, failed);
        break;
      case PointChange::WayIsLink:
        // Afterwards user/way/mnt resolves to elsewhere/way/mnt, which is why both trees have the
        // same shape below way.
        std::filesystem::rename(way, way + ".old", failed);
        if (!failed) std::filesystem::create_directory_symlink(elsewhereWay, way, failed);
        break;
      case PointChange::PointIsAnotherFolder:
        std::filesystem::rename(path, path + ".old", failed);
        if (!failed) std::filesystem::create_directory(path, failed);
        break;
    }
    return failed ? failed.message() : "";
  });
  if (!verdict.empty() && error) *error = verdict;
  return verdict.empty();
}

const std::vector<std::pair<const char*, PointChange>>& EveryPointChange() {
  static const std::vector<std::pair<const char*, PointChange>> changes = {
      {"nothing changed", PointChange::None},
      {"the mount point became a link", PointChange::PointIsLink},
      {"a folder on the way became a link", PointChange::WayIsLink},
      {"another folder took the mount point's name", PointChange::PointIsAnotherFolder},
  };
  return changes;
}

std::optional<StickInUsersFolder> StickInUsersFolder::Mount(std::string* error) {
  StickInUsersFolder mounted;
  mounted.stick = PartitionedDrive::Create(16 << 20, 8 << 20, "STICK", {"a.txt"}, error);
  if (!mounted.stick) return std::nullopt;
  std::optional<UsersMountPoint> point = UsersMountPoint::Create(error);
  if (!point) return std::nullopt;
  // UsersMountPoint can be move-constructed but not assigned, so the optional has to be filled
  // with emplace.
  mounted.point.emplace(std::move(*point));
  if (!Run({"mount", "-o", "ro", mounted.stick->Partition(), mounted.point->Path()}, error)) return std::nullopt;
  return mounted;
}

// Compares device numbers, not names, so a mount made through another name of the same device is
// found too. A missing node gives an empty list, just like an unmounted one.
std::vector<std::string> MountPointsOf(const std::string& devicePath) {
  struct stat node {};
  if (::stat(devicePath.c_str(), &node) != 0) return {};
  std::vector<std::string> points;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // In a line such as "41 25 259:3 / /mnt rw" the third field is major:minor and the fifth the
    // mount point. The kernel writes a space in a path as \040, and it is returned that way.
    fields >> id >> parent >> device >> root >> point;
    const size_t colon = device.find(':');
    if (colon == std::string::npos) continue;
    if (makedev(std::stoul(device.substr(0, colon)), std::stoul(device.substr(colon + 1))) == node.st_rdev)
      points.push_back(point);
  }
  return points;
}

std::vector<std::pair<std::string, std::string>> FilesIn(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    files.emplace_back(entry.path().filename(), text.str());
  }
  // Directory order is unspecified; sorting by name lets two results be compared directly.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace velkora::testing
