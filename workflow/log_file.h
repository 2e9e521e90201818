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
// system's code, and its text names the file and says why (NotReplacedText).
Status SaveLogText(const std::string& path, std::string_view text);

// Why a small file (a log, a setting) was not written under that name, for
// the code the replacement failed with: what stands there instead of a
// regular file ("<path> is a symbolic link: not replaced", "... is a folder",
// "... is a device"), else the path and the system's words.
std::string NotReplacedText(const std::string& path, int error);

}  // namespace velkora
