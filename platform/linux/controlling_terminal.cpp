#include "platform/controlling_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_signals.h"

namespace velkora::platform {
namespace {

constexpr int kStopCheckMilliseconds = 100;

}  // namespace

std::unique_ptr<ControllingTerminal> ControllingTerminal::Open() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ControllingTerminal>(new ControllingTerminal(fd));
}

ControllingTerminal::~ControllingTerminal() { ::close(fd_); }

void ControllingTerminal::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> ControllingTerminal::ReadLine() {
  std::string line;
  for (;;) {
    // A read would be restarted after a stop signal; a short wait is not,
    // so a person who presses Ctrl-C at the question is heard at once.
    pollfd ready{fd_, POLLIN, 0};
    if (StopSignalReceived()) return std::nullopt;
    if (::poll(&ready, 1, kStopCheckMilliseconds) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace velkora::platform
