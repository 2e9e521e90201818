/*
 * Checks for a terminal, writes text to C streams, and clears and reads the errno that stream
 * calls leave behind.
 */
#include "platform/terminal.h"

#include <unistd.h>

#include <cerrno>

namespace velkora::platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ClearStreamError() { errno = 0; }

int LastStreamError() { return errno; }

bool WriteText(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace velkora::platform
