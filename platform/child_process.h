#pragma once
// Other programs started by this one, without a shell, and what a process may
// do: whether it runs as root, and where its own program file is.
#include <string>
#include <vector>

namespace velkora::platform {

struct StartedProgram {
  int pid = -1;  // -1 when it could not be started
  int error = 0;
};

// Starts argv[0] (looked up in PATH when it holds no slash) with `input` as
// its standard input and this process's standard output and error. It gets no
// other descriptor of this process (they are all opened close-on-exec), no
// signal this process ignores stays ignored there, and nothing is blocked.
StartedProgram StartProgram(const std::vector<std::string>& argv, int input);

// Waits for a started program to end: its exit status, or 128 + the number of
// the signal that ended it.
int WaitForProgram(int pid);

bool RunningAsRoot();

// The absolute path of the running program's file; empty when it cannot be read.
std::string RunningProgramPath();

}  // namespace velkora::platform
