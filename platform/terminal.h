#pragma once

namespace velkora::platform {

// Whether standard error is a terminal (for a refreshed progress line).
bool StandardErrorIsTerminal();

}  // namespace velkora::platform
