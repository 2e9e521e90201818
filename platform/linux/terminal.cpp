#include "platform/terminal.h"

#include <unistd.h>

#include <cerrno>

namespace velkora::platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ClearStreamError() { errno = 0; }

int LastStreamError() { return errno; }

}  // namespace velkora::platform
