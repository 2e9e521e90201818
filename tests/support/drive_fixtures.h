// A loop device with a DOS partition table and an ext4 file system in its
// first partition, as a small USB stick would come. The kernel here does not
// read partition tables, so the partition is added with partx.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace velkora::testing {

class PartitionedDrive {
 public:
  // A drive of `sizeBytes` with partition 1 from 1 MiB to 1 MiB + `partitionBytes`,
  // holding ext4 labelled `label` with the files named, each one a line of text.
  static std::optional<PartitionedDrive> Create(uint64_t sizeBytes, uint64_t partitionBytes, const std::string& label,
                                                const std::vector<std::string>& files, std::string* error);
  PartitionedDrive(PartitionedDrive&&) noexcept = default;
  PartitionedDrive& operator=(PartitionedDrive&&) noexcept = default;
  ~PartitionedDrive();

  const std::string& Path() const { return loop_->Path(); }
  std::string Partition() const { return Path() + "p1"; }
  std::string Image() const { return dir_.File("drive.img"); }
  const std::string& MountPoint() const { return mountPoint_; }
  // Mounts partition 1 with these options ("ro,nosuid", or "" for the defaults).
  bool Mount(const std::string& options, std::string* error = nullptr);
  void Unmount();

 private:
  PartitionedDrive() = default;
  TempDir dir_{"velkora-drive"};
  std::optional<LoopDevice> loop_;
  std::string mountPoint_;
};

// A mount point in an ordinary user's folder, user/way/mnt (each folder
// owned by nobody), and root's folder elsewhere/way/mnt beside it, which
// stands for a folder such as /etc that the user must never get a file
// system mounted on. Whatever is still mounted on either is unmounted at the end.
enum class PointChange {
  None,
  PointIsLink,           // mnt becomes a link to elsewhere/way/mnt
  WayIsLink,             // way becomes a link to elsewhere/way
  PointIsAnotherFolder,  // mnt is moved aside and a new folder takes its name
};
class UsersMountPoint {
 public:
  static std::optional<UsersMountPoint> Create(std::string* error);
  UsersMountPoint(UsersMountPoint&&) noexcept = default;
  ~UsersMountPoint();

  const std::string& Path() const { return path_; }
  // Where the links lead.
  const std::string& Elsewhere() const { return elsewhere_; }
  // Does as the user could while the file system is off (as nobody).
  bool Change(PointChange change, std::string* error);

 private:
  UsersMountPoint() = default;
  TempDir dir_{"velkora-home"};
  std::string path_, elsewhere_;
};

// Every change of PointChange, each with what it is, for tables of cases.
const std::vector<std::pair<const char*, PointChange>>& EveryPointChange();

// A small stick (one ext4 partition) mounted read-only on a user's mount point.
struct StickInUsersFolder {
  static std::optional<StickInUsersFolder> Mount(std::string* error);
  std::optional<PartitionedDrive> stick;  // first: detached after the point is cleaned up
  std::optional<UsersMountPoint> point;
};

// The mount points where the block device of that path is mounted now.
std::vector<std::string> MountPointsOf(const std::string& devicePath);

// Adds the partitions of a drive written by a copy, so they can be mounted.
bool AddPartitions(const std::string& drivePath, std::string* error = nullptr);
// A file of `bytes` holding nothing but a DOS partition table whose partition
// 1 (4 MiB) starts at sector `start`.
bool WritePartitionTable(const std::string& path, uint64_t bytes, uint64_t start, std::string* error = nullptr);
// Where the kernel has partition 1 of a drive start now, in sectors; nothing
// when it shows no partition 1.
std::optional<uint64_t> FirstPartitionStart(const std::string& drivePath);
// The text of every file of a directory, by name.
std::vector<std::pair<std::string, std::string>> FilesIn(const std::string& dir);

}  // namespace velkora::testing
