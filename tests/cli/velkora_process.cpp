/*
 * Runs the velkora binary as a child process and gathers what it leaves behind. The constructor
 * forks with both output streams redirected to files in the temp dir, so the waiting methods can
 * poll those files, or /proc, while the child runs. Wait reaps the child and turns its exit and
 * files into a Finished; it is called once, after any polling or signalling. RunVelkora does both
 * steps in one call, and the remaining helpers build shell lines, standard input and digests for
 * the tests.
 */
#include "velkora_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/digest.h"

namespace velkora::testing {

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Cuts each line after its first three spaces, so "10:00:00   Copied   5" gives "Copied   5"; a
// line without such a gap is kept whole.
std::vector<std::string> LogLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const size_t gap = line.find("   ");
    lines.push_back(gap == std::string::npos ? line : line.substr(gap + 3));
  }
  return lines;
}

VelkoraProcess::VelkoraProcess(const TempDir& dir, const std::vector<std::string>& arguments,
                               const std::function<void()>& inChild)
    : out_(dir.File("stdout.txt")), err_(dir.File("stderr.txt")) {
  // Nothing of an earlier run may be mistaken for this one's output.
  std::filesystem::remove(out_);
  std::filesystem::remove(err_);
  pid_ = fork();
  if (pid_ == 0) {
    freopen(out_.c_str(), "w", stdout);
    freopen(err_.c_str(), "w", stderr);
    // Tests compare system error texts such as "No space left on device", which a locale could
    // translate.
    setenv("LC_ALL", "C", 1);
    if (inChild) inChild();
    std::vector<char*> argv{const_cast<char*>(VELKORA_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(VELKORA_BINARY, argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited from
    // the test process.
    _exit(127);
  }
}

bool VelkoraProcess::OutputContains(const std::string& text) const {
  return FileText(out_).find(text) != std::string::npos;
}

bool VelkoraProcess::WaitForOutput(const std::string& text, std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!OutputContains(text)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void VelkoraProcess::Signal(int signal) const { kill(pid_, signal); }

bool VelkoraProcess::WaitUntilCatching(int signal, std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream lines(FileText(status));
    // SigCgt is a hexadecimal mask with signal n at bit n - 1: SIGINT, 2, is caught when bit 1 is
    // set, as in mask 2.
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("SigCgt:") && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0)
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Finished VelkoraProcess::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool timedOut = false;
  // The loop goes on after SIGKILL until the child is reaped, so status is filled in; such a run
  // reports 128 + 9 = 137.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (!timedOut && std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string output = FileText(out_);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), LogLinesOf(output), FileText(err_), output,
          timedOut};
}

Finished RunVelkora(const TempDir& dir, const std::vector<std::string>& arguments,
                    const std::function<void()>& inChild) {
  return VelkoraProcess(dir, arguments, inChild).Wait();
}

// The path itself must hold no single quote, which would end the quoting early.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Velkora() { return Quoted(VELKORA_BINARY); }

CommandResult Shell(const std::string& line) { return RunCommand({"bash", "-c", "set -o pipefail; " + line}); }

std::function<void()> StandardInputFrom(const std::string& path) {
  return [path] {
    int ends[2];
    if (::pipe(ends) != 0) _exit(126);
    // The writer runs beside velkora because a pipe holds little; velkora's own write end must be
    // closed, or it would never see end of file.
    if (::fork() == 0) {
      ::close(ends[0]);
      ::dup2(ends[1], 1);
      ::execlp("cat", "cat", path.c_str(), nullptr);
      _exit(127);
    }
    ::close(ends[1]);
    ::dup2(ends[0], 0);
  };
}

std::string HexSha256(const std::vector<uint8_t>& bytes) {
  platform::Sha256 sha;
  sha.Add(bytes);
  std::string hex;
  // Two digits and the terminating zero.
  char digits[3];
  for (const uint8_t byte : sha.SoFar()) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

}  // namespace velkora::testing
