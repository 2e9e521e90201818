#pragma once
// What a Windows drive is, from the storage controls of its open handle:
// model, firmware, serial number, size, sector size, bus, largest transfer,
// removable flag and IDE slave flag. No command reaches the drive itself.
// Plain C++ over the device controls, so replayed answers test it anywhere.
#include <cstdint>

#include "common/endpoint_table.h"
#include "devices/identification_rules.h"
#include "platform/device_control.h"

namespace velkora {

// Fills the record from the drive's answers. Returns 0 when the record is
// filled; -1 when the drive's geometry could not be read (the record stays
// as it was, and the drive is left out); or the error code of a later
// control that failed, which ends the program with "Error accessing device: "
// (DeviceAccessErrorText).
int64_t IdentifyDevice(platform::DeviceControl& drive, TIdentifyDeviceData& record);

// 1 when the controller's device map has a drive in a slave position, or,
// without SMART, when the first inquiry record has an odd target id; else 0.
uint8_t DetectIDESlave(platform::DeviceControl& drive);

}  // namespace velkora
