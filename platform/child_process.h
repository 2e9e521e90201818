#pragma once
// Other programs started by this one, without a shell, and what a process may
// do: whether it runs as root, and where its own program file is.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/owned_descriptor.h"

namespace velkora::platform {

struct StartedProgram {
  int pid = -1;  // -1 when it could not be started
  int error = 0;
  OwnedDescriptor errors;  // the reading end of its standard error, when that was asked for
};

// Starts argv[0] (looked up in PATH when it holds no slash) with `input` as
// its standard input and this process's standard output and error, or, with
// captureErrors, its standard error into a pipe whose reading end (which
// never waits) comes back: its own words on why it failed can then be
// understood and put in the program's. It gets no other descriptor of this
// process (they are all opened close-on-exec), no signal this process
// ignores stays ignored there, and nothing is blocked.
StartedProgram StartProgram(const std::vector<std::string>& argv, int input, bool captureErrors = false);

// What waits in a pipe now, at most `limit` bytes, without waiting for more.
std::string ReadWaiting(const OwnedDescriptor& pipe, size_t limit);

// Waits for a started program to end: its exit status, or 128 + the number of
// the signal that ended it.
int WaitForProgram(int pid);

bool RunningAsRoot();

// The absolute path of the running program's file; empty when it cannot be read.
std::string RunningProgramPath();

}  // namespace velkora::platform
