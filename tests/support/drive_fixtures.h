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

// Adds the partitions of a drive written by a copy, so they can be mounted.
bool AddPartitions(const std::string& drivePath, std::string* error = nullptr);
// The text of every file of a directory, by name.
std::vector<std::pair<std::string, std::string>> FilesIn(const std::string& dir);

}  // namespace velkora::testing
