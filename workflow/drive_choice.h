#pragma once
// The drives a front end offers, and the services that lock them for a copy:
// the drives of the running system.
#include <memory>

#include "common/endpoint_table.h"
#include "devices/drive_enumeration.h"
#include "devices/drive_services.h"

namespace velkora {

// Fills the source table with the drives found, then the FILE entry, and sets
// the source count. A fatal error (a drive that answered its first question
// and failed another) is in the result; the front end ends the program on it.
Enumeration ListSourceDrives(EndpointState& state);

// Fills the target table with the drives found except the selected source's
// drive, then the FILE entry, and sets the target count.
Enumeration ListTargetDrives(EndpointState& state);

// The services that lock, re-read and release the drives of a copy.
std::unique_ptr<DriveServices> MakeDriveServices();

}  // namespace velkora
