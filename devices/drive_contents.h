#pragma once
// What a drive holds now: its partition table and file systems as libblkid
// read them, and where each is mounted, from the mount table.
#include <cstdint>
#include <string>
#include <vector>

#include "common/drive_overview.h"
#include "platform/block_probe.h"
#include "platform/sysfs.h"

namespace velkora {

DriveOverview DescribeDriveContents(const platform::DriveContents& contents, const std::string& devicePath,
                                    const platform::Sysfs& sysfs,
                                    const std::string& mountTable = "/proc/self/mountinfo",
                                    const std::string& swaps = "/proc/swaps");

}  // namespace velkora
