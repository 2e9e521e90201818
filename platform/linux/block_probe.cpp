/*
 * Uses libblkid to find a device's partition table type and the file system type and label in each
 * partition. Both entry points, by path or by open descriptor, set up a probe, pass it to
 * ProbeContents and free it afterwards. Each partition gets a second probe confined to its own
 * byte range; a device without a table is reported as a single area if it holds a file system
 * itself.
 */
#include "platform/block_probe.h"

#include <blkid/blkid.h>

#include <cerrno>

namespace velkora::platform {
namespace {

constexpr int64_t kProbeSectorSize = 512;  // libblkid counts partitions in 512-byte sectors

std::string Value(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  if (blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || !value) return {};
  return value;
}

void ProbeFileSystem(blkid_probe probe, ProbedArea& area) {
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
  // Nothing found, conflicting signatures and a read error all end here, leaving type and label
  // empty.
  if (blkid_do_safeprobe(probe) != 0) return;
  area.fsType = Value(probe, "TYPE");
  area.label = Value(probe, "LABEL");
}

void ProbePartition(int fd, blkid_partition partition, ProbedArea& area) {
  area.number = blkid_partition_get_partno(partition);
  // A partition starting at sector 2048 gets the byte offset 2048 * 512 = 1048576, whatever the
  // drive's own sector size.
  area.start = blkid_partition_get_start(partition) * kProbeSectorSize;
  area.size = blkid_partition_get_size(partition) * kProbeSectorSize;
  blkid_probe inner = blkid_new_probe();
  if (!inner) return;
  if (blkid_probe_set_device(inner, fd, area.start, area.size) == 0) ProbeFileSystem(inner, area);
  blkid_free_probe(inner);
}

// The partition table and file systems of the device the probe is set on.
DriveContents ProbeContents(blkid_probe probe) {
  DriveContents contents;
  blkid_probe_enable_partitions(probe, 1);
  blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
  ProbedArea whole;
  ProbeFileSystem(probe, whole);
  if (blkid_partlist list = blkid_probe_get_partitions(probe)) {
    if (blkid_parttable table = blkid_partlist_get_table(list)) contents.tableType = blkid_parttable_get_type(table);
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
      ProbedArea area;
      ProbePartition(blkid_probe_get_fd(probe), blkid_partlist_get_partition(list, i), area);
      contents.areas.push_back(area);
    }
  }
  // A file system found beside a partition table is dropped, so the areas are then the partitions
  // alone.
  if (contents.tableType.empty() && !whole.fsType.empty()) {
    whole.size = blkid_probe_get_size(probe);
    contents.areas.push_back(whole);
  }
  return contents;
}

DriveContents CouldNotProbe() {
  DriveContents contents;
  // A failure that set no errno is reported as EIO, since an error of 0 would read as success.
  contents.error = errno != 0 ? errno : EIO;
  return contents;
}

}  // namespace

DriveContents ProbeDriveContents(const std::string& devicePath) {
  blkid_probe probe = blkid_new_probe_from_filename(devicePath.c_str());
  if (!probe) return CouldNotProbe();
  DriveContents contents = ProbeContents(probe);
  blkid_free_probe(probe);
  return contents;
}

DriveContents ProbeDriveContents(int descriptor) {
  blkid_probe probe = blkid_new_probe();
  if (!probe) return CouldNotProbe();
  // Cleared so that a code left by an earlier call is not taken for the reason of this failure.
  errno = 0;
  if (blkid_probe_set_device(probe, descriptor, 0, 0) != 0) {
    DriveContents contents = CouldNotProbe();
    blkid_free_probe(probe);
    return contents;
  }
  DriveContents contents = ProbeContents(probe);
  blkid_free_probe(probe);
  return contents;
}

}  // namespace velkora::platform
