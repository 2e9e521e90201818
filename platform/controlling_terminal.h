#pragma once
// The controlling terminal of the process (/dev/tty; the console on Windows),
// for questions that a person must answer: a redirected standard input
// cannot answer them.
#include <memory>
#include <optional>
#include <string>

namespace velkora::platform {

class ControllingTerminal {
 public:
  // Empty when the process has no terminal.
  static std::unique_ptr<ControllingTerminal> Open();
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  void Write(const std::string& text);
  // One line without its line break; nothing at the end of input, or as soon
  // as a stop signal (Ctrl-C, SIGTERM, SIGHUP) has arrived.
  std::optional<std::string> ReadLine();

 private:
#if defined(_WIN32)
  // The console's own input and screen (CONIN$, CONOUT$), whatever the
  // standard handles were redirected to.
  ControllingTerminal(void* input, void* output) : input_(input), output_(output) {}
  void* input_;
  void* output_;
#else
  explicit ControllingTerminal(int fd) : fd_(fd) {}
  int fd_;
#endif
};

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();

}  // namespace velkora::platform
