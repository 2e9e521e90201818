/*
 * Hands the running system's drive catalog to the shared enumerations and the lock services, so
 * that a front end never deals with a catalog itself.
 */
#include "workflow/drive_choice.h"

#include "devices/drive_catalog.h"
#include "devices/volume_lock.h"

namespace velkora {

Enumeration ListSourceDrives(EndpointState& state) { return EnumerateSourceDrives(state, SystemDriveCatalog()); }

Enumeration ListTargetDrives(EndpointState& state) { return EnumerateTargetDrives(state, SystemDriveCatalog()); }

std::unique_ptr<DriveServices> MakeDriveServices() { return std::make_unique<SystemDrives>(SystemDriveCatalog()); }

}  // namespace velkora
