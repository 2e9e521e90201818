#pragma once
// The drives a front end offers, and the services that lock them for a copy.
// Filled in by the drive enumeration; until it is wired in, no drive is
// listed (as for a user without the rights to open drives) and only image
// files can be copied.
#include <memory>

#include "common/endpoint_table.h"
#include "devices/drive_services.h"

namespace velkora {

// Fills the source table with the drives found, then the FILE entry, and sets
// the source count.
void EnumerateSourceDrives(EndpointState& state);

// Fills the target table with the drives found except the selected source's
// drive, then the FILE entry, and sets the target count.
void EnumerateTargetDrives(EndpointState& state);

// The services that lock, re-read and release the drives of a copy.
std::unique_ptr<DriveServices> MakeDriveServices();

}  // namespace velkora
