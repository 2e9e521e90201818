/*
 * Starts a program with a chosen standard input and, on request, a pipe for its error output, then
 * collects that output and its exit code. StartProgram returns the pid and the reading end of the
 * pipe, ReadWaiting takes what has arrived, and WaitForProgram reaps the child. The small queries
 * at the end tell about the running process itself.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <initializer_list>

extern char** environ;

namespace velkora::platform {

StartedProgram StartProgram(const std::vector<std::string>& argv, int input, bool captureErrors) {
  StartedProgram started;
  int errorPipe[2] = {-1, -1};
  if (captureErrors && ::pipe2(errorPipe, O_CLOEXEC) != 0) {
    started.error = errno;
    return started;
  }
  // Only the child keeps the writing end.
  const OwnedDescriptor errorWriter(errorPipe[1]);
  started.errors = OwnedDescriptor(errorPipe[0]);
  // These pointers reach into argv's own strings, which must stay unchanged until the spawn
  // returns. The null pointer marks the end of the list for exec.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Descriptors of this process are opened close-on-exec; the standard input
  // given here is the one that stays open.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (errorWriter) posix_spawn_file_actions_adddup2(&actions, errorWriter.Get(), STDERR_FILENO);
  // Handled signals fall back to their defaults at exec by themselves;
  // ignored ones would stay ignored.
  sigset_t ignored, none;
  sigemptyset(&ignored);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&ignored, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &ignored);
  // The child would otherwise inherit the signals blocked in the calling thread and might never
  // see a request to end.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawnp returns its error code instead of setting errno, and looks in PATH for a name
  // without a slash.
  const int code = ::posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    started.error = code;
    started.errors.Close();
    return started;
  }
  started.pid = pid;
  // Lets ReadWaiting return once the pipe is empty, even while the child still runs and holds the
  // writing end.
  if (started.errors) ::fcntl(started.errors.Get(), F_SETFL, O_NONBLOCK);
  return started;
}

std::string ReadWaiting(const OwnedDescriptor& pipe, size_t limit) {
  std::string text;
  char buffer[1024];
  while (text.size() < limit) {
    const ssize_t got = ::read(pipe.Get(), buffer, std::min(sizeof buffer, limit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

int WaitForProgram(int pid) {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return -1;
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137. The -1 above means
  // that waiting itself failed.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool RunningAsRoot() { return ::geteuid() == 0; }

std::string RunningProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error and adds no terminating null, so a completely
  // filled buffer is treated as cut short.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace velkora::platform
