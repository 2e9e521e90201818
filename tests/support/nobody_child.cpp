/*
 * Runs a callable in a forked child that has given up root and brings its text result back over a
 * pipe. The child drops its ids, calls the body, writes one marked verdict and leaves through
 * _exit, while the parent keeps the pid and the read end. Wait reads to end of file before it
 * reaps, so a verdict larger than the pipe cannot leave both sides waiting. Wait and Kill set pid_
 * to -1 after reaping, which stops the destructor from signalling a pid that may belong to another
 * process by then.
 */
#include "nobody_child.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace velkora::testing {
namespace {

bool DropToNobody(const NobodyIds& ids) {
  // Groups and gid go first, because changing them needs the privilege that setresuid gives away.
  // Setting the saved ids too leaves no root id to switch back to.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(ids.gid, ids.gid, ids.gid) == 0 &&
         ::setresuid(ids.uid, ids.uid, ids.uid) == 0 && ::geteuid() == ids.uid;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

[[noreturn]] void RunChild(const std::function<std::string()>& body, const NobodyIds& ids, int verdictFd) {
  std::string verdict;
  if (!DropToNobody(ids)) {
    verdict = std::string("could not become nobody: ") + std::strerror(errno);
  } else {
    try {
      verdict = body();
    } catch (const std::exception& error) {
      verdict = std::string("exception: ") + error.what();
    }
  }
  // "+" marks a verdict that was given, so that an empty one is success.
  WriteAll(verdictFd, "+" + verdict);
  ::_exit(0);
}

}  // namespace

std::optional<NobodyIds> Nobody() {
  const passwd* user = ::getpwnam("nobody");
  if (!user) return std::nullopt;
  return NobodyIds{user->pw_uid, user->pw_gid};
}

std::optional<NobodyChild> NobodyChild::Start(const std::function<std::string()>& body, std::string* error) {
  const std::optional<NobodyIds> ids = Nobody();
  if (!ids) {
    if (error) *error = "the system has no user nobody";
    return std::nullopt;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    RunChild(body, *ids, pipeFds[1]);
  }
  ::close(pipeFds[1]);
  // Had the parent kept its write end open, ReadAll would never see end of file.
  return NobodyChild(pid, pipeFds[0]);
}

// The source keeps -1 in both fields, so its destructor neither kills the child nor closes the
// descriptor.
NobodyChild::NobodyChild(NobodyChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), verdictFd_(std::exchange(other.verdictFd_, -1)) {}

NobodyChild::~NobodyChild() {
  if (pid_ > 0) Kill();
  if (verdictFd_ >= 0) ::close(verdictFd_);
}

std::string NobodyChild::Wait() {
  const std::string verdict = ReadAll(verdictFd_);
  int status = 0;
  while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A lone "+" becomes an empty string, which is success; no bytes at all means that the child
  // ended before it could write.
  if (!verdict.empty() && verdict[0] == '+') return verdict.substr(1);
  if (WIFSIGNALED(status)) return "the child was ended by signal " + std::to_string(WTERMSIG(status));
  return "the child ended without a verdict (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

void NobodyChild::Kill() {
  // Without this guard, kill with -1 would signal every process the test is allowed to signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string RunAsNobody(const std::function<std::string()>& body) {
  std::string error;
  std::optional<NobodyChild> child = NobodyChild::Start(body, &error);
  if (!child) return error;
  return child->Wait();
}

bool GiveToNobody(const std::string& path, std::string* error) {
  const std::optional<NobodyIds> ids = Nobody();
  if (!ids || ::chown(path.c_str(), ids->uid, ids->gid) != 0) {
    if (error) *error = "chown " + path + ": " + (ids ? std::strerror(errno) : "no user nobody");
    return false;
  }
  return true;
}

}  // namespace velkora::testing
