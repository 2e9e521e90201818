#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace velkora::cli {

// Exit statuses of velkora.
enum ExitStatus : int {
  kExitComplete = 0,     // "Task complete."
  kExitFailed = 1,       // the copy was terminated, an endpoint could not be opened, or the log was lost
  kExitUsage = 2,        // the command line was not understood
  kExitSalvaged = 3,     // "Task complete.", but unreadable sectors were written as zeros
  kExitNotVerified = 4,  // "Task complete.", but the target does not read back as written
  kExitCancelled = 130,  // the copy or its verification stopped by Ctrl-C or SIGTERM
};

// Runs velkora with its arguments (without the program name).
int RunVelkora(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace velkora::cli
