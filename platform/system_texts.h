#pragma once
// How this system names its drives and what opening them takes, in words for
// the user of the command line.
#include <string>

namespace velkora::platform {

// A drive's path as an example: "/dev/sdb", "\\.\PhysicalDrive1" on Windows.
std::string ExampleDrivePath();
// What the process must be given to open drives: "root (or membership of the
// disk group)", "an administrator's rights" on Windows.
std::string RightsToOpenDrives();

}  // namespace velkora::platform
