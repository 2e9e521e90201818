/*
 * Supplies the Linux wording for a sample drive path and the rights needed.
 */
#include "platform/system_texts.h"

namespace velkora::platform {

std::string ExampleDrivePath() { return "/dev/sdb"; }

std::string RightsToOpenDrives() { return "root (or membership of the disk group)"; }

}  // namespace velkora::platform
