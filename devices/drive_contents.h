#pragma once
// Reads what a drive holds now: its partition table and file systems through
// libblkid, where they are mounted from the mount table.
#include <cstdint>
#include <string>
#include <vector>

#include "common/drive_overview.h"
#include "platform/sysfs.h"

namespace velkora {

DriveOverview DescribeDriveContents(const std::string& devicePath, const platform::Sysfs& sysfs,
                                    const std::string& mountTable = "/proc/self/mountinfo",
                                    const std::string& swaps = "/proc/swaps");

}  // namespace velkora
