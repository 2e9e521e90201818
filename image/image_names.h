#pragma once
// What an image file's name says about it.
#include <string>

namespace velkora {

// The name without its folder.
std::string FileNameOf(const std::string& path);
// The text with A to Z made lower case, and nothing else changed.
std::string AsciiLower(std::string text);
// The text with a to z made upper case, and nothing else changed.
std::string AsciiUpper(std::string text);
// True when the extension (from the last "." of the file name on), in lower
// case, is ".imgc".
bool IsCompressedImageName(const std::string& path);

}  // namespace velkora
