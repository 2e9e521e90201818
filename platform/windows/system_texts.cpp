/*
 * Gives the Windows wording of an example drive path and of the rights drives need.
 */
#include "platform/system_texts.h"

namespace velkora::platform {

std::string ExampleDrivePath() { return "\\\\.\\PhysicalDrive1"; }

std::string RightsToOpenDrives() { return "an administrator's rights (a prompt opened with \"Run as administrator\")"; }

}  // namespace velkora::platform
