#pragma once
// The cells of a drive's row in the selection windows, which `velkora list`
// shows too.
#include <string>

#include "common/endpoint_table.h"

namespace velkora {

struct DriveRow {
  std::string bus;       // BUS
  std::string model;     // MODEL, trimmed
  std::string firmware;  // FIRMWARE
  std::string serial;    // SERIAL NUMBER
  std::string lba;       // LBA, grouped in thousands
  std::string capacity;  // CAPACITY, in the drive's own sectors as the description counts
};

DriveRow DriveRowOf(const TDeviceTable& drive);

// LBA × SectorSize: the drive's capacity in bytes, as DeviceDescription counts
// it, so that the row and the description agree also for 4096-byte sectors.
int64_t DriveCapacityBytes(const TDeviceTable& drive);

}  // namespace velkora
