#pragma once
// "Error opening Source: " or "Error opening Target: " with the system's words
// for what went wrong, exactly, and nothing in between: the endpoint's path,
// which people do need, travels beside the text for the front end to show
// on a line of its own. The program's own refusals ("… is a directory")
// name what they refuse in their text and keep it.
#include <string>

#include "common/result.h"

namespace velkora {

// why: a failure about the endpoint at path, its text the system's words for
// its code, alone or after the path and ": "; or a refusal of the program's own.
Failure SourceOpeningFailure(const std::string& path, const Failure& why);
Failure TargetOpeningFailure(const std::string& path, const Failure& why);

}  // namespace velkora
