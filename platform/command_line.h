#pragma once
// The arguments a program was started with, as the rest of the program holds
// texts: UTF-8.
#include <string>
#include <vector>

namespace velkora::platform {

// The arguments after the program's name. On Linux they are argv as given;
// on Windows they are read from the UTF-16 command line, since argv holds
// them in the ANSI code page, where a name may not fit.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace velkora::platform
