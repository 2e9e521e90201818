#pragma once
// The windows' log kept as a file when the user asks: closing them otherwise
// loses the record of what was copied and what could not be read.
#include <string>
#include <string_view>

#include "common/result.h"

namespace velkora {

// Replaces the file by one holding the text, written beside it and renamed
// over it: a reader never sees half a log, and a name that is a link, a
// folder or a device is refused and left alone. The failure carries the
// system's code and its words.
Status SaveLogText(const std::string& path, std::string_view text);

}  // namespace velkora
