#pragma once
// What the Windows front end asks of the shell (Windows only).
#include <string>

namespace velkora::platform {

// Asks the shell to "open" a web address or a console such as
// "diskmgmt.msc", shown normally; the outcome is not examined (the shell
// says itself what it could not open).
void ShellOpen(const std::string& what);

}  // namespace velkora::platform
