#pragma once
// Texts as JSON writes them, for the machine-readable output of velkora.
#include <string>

namespace velkora {

// A JSON string: quotes, backslashes and control characters escaped. The
// text is made valid UTF-8 first (a header text need not be).
std::string JsonString(const std::string& text);

// A file name as a JSON string. A name that is not UTF-8 has no JSON text
// that names the file: it is shown escaped as in the log, and
// PathBytesMember gives its exact bytes.
std::string JsonPath(const std::string& path);
// ,"pathBytes":"<hex>" for a name that is not UTF-8; empty otherwise.
std::string PathBytesMember(const std::string& path);

}  // namespace velkora
