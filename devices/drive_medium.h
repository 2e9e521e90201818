#pragma once
// One medium can be reached through several drives: loop devices over the
// same file keep their bytes in that file, and the file itself is that medium
// too. Locking, the same-endpoint checks and the target list treat every
// drive of a medium as one.
#include <string>
#include <vector>

#include "common/endpoint_table.h"
#include "devices/drive_catalog.h"
#include "platform/file_io.h"

namespace velkora {

// What an endpoint keeps its bytes on.
struct MediumParts {
  std::vector<std::string> disks;                 // whole disks ("sdb", "loop3")
  std::vector<platform::EndpointIdentity> files;  // the files behind loop disks, or the image file itself
  bool Shares(const MediumParts& other) const;
};

// The parts of an open endpoint: the disks under a block device (a partition
// is part of its disk) with the files behind those that are loop devices, or
// a regular file itself.
MediumParts MediumOf(const platform::Sysfs& sysfs, const platform::EndpointIdentity& identity);
// The same for a path; a path that cannot be examined has no parts.
MediumParts MediumOfPath(const platform::Sysfs& sysfs, const std::string& path);
// The parts of the chosen source: its drive, or its image file.
MediumParts MediumOfSource(const platform::Sysfs& sysfs, const EndpointState& state);

// Whether the drive is one of the parts, or a loop device over one of the files.
bool IsOnMedium(const platform::Sysfs& sysfs, const CatalogDisk& drive, const MediumParts& medium);

// The drives of the catalog on the medium of the drive with this number, that
// drive first; empty when there is no such drive.
std::vector<CatalogDisk> DrivesOfMedium(DriveCatalog& catalog, uint32_t number);

}  // namespace velkora
