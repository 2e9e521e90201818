/*
 * Only an isatty answer of 1 counts, so a closed error stream is no terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace velkora::platform {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace velkora::platform
