#pragma once
// The source and target tables: the drives that open and identify, at most
// fifteen, then the FILE entry.
#include <cstdint>
#include <string>

#include "common/endpoint_table.h"
#include "devices/drive_catalog.h"

namespace velkora {

Enumeration EnumerateSourceDrives(EndpointState& state, DriveCatalog& catalog);
// Leaves out every drive on the medium of the selected source: its drive, and
// loop devices over the same file (or over the source image file itself).
Enumeration EnumerateTargetDrives(EndpointState& state, DriveCatalog& catalog);

}  // namespace velkora
