#pragma once
// velkora as a user runs it: a child process with its standard output and
// error in files of a temp dir, and whatever the test changes in the child
// (closed descriptors, limits, working directory) just before it starts.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace velkora::testing {

struct Finished {
  int status = -1;                    // exit status, or 128 + signal
  std::vector<std::string> logLines;  // standard output, timestamps removed
  std::string errors;                 // standard error
  std::string output;                 // standard output as it came
  bool timedOut = false;
};

// The line a damaged or cut-short container ends the copy with.
inline constexpr char kCorruptedStreamText[] = "Compressed source file is corrupted, aborting.";

std::string FileText(const std::string& path);
std::vector<std::string> LogLinesOf(const std::string& text);

class VelkoraProcess {
 public:
  // inChild runs in the child after its output is redirected, before exec.
  VelkoraProcess(const TempDir& dir, const std::vector<std::string>& arguments,
                 const std::function<void()>& inChild = {});

  bool OutputContains(const std::string& text) const;
  // Waits until the log holds text; false after the time-out.
  bool WaitForOutput(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) const;
  void Signal(int signal) const;
  // Waits until the process has a handler for `signal` (a signal sent before
  // would find the default action, or one ignored by the shell); false after
  // the time-out.
  bool WaitUntilCatching(int signal, std::chrono::seconds timeout = std::chrono::seconds(20)) const;
  // Waits for the end; a process still running after the time-out is killed.
  Finished Wait(std::chrono::seconds timeout = std::chrono::seconds(600));

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

Finished RunVelkora(const TempDir& dir, const std::vector<std::string>& arguments,
                    const std::function<void()>& inChild = {});

// The SHA-256 of bytes in lowercase hexadecimal, as sha256sum shows it.
std::string HexSha256(const std::vector<uint8_t>& bytes);

// A path in single quotes, for a shell line.
std::string Quoted(const std::string& path);
// The velkora under test, quoted for a shell line.
std::string Velkora();
// Runs a command line through bash (pipefail), for the pipes.
CommandResult Shell(const std::string& line);
// For inChild: standard input becomes a pipe that a grandchild fills with the file.
std::function<void()> StandardInputFrom(const std::string& path);

}  // namespace velkora::testing
