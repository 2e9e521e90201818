/*
 * Reduces paths to file names and folds ASCII case, so that image kinds can be told by name
 * endings.
 */
#include "image/image_names.h"

#include <algorithm>

#include "platform/paths.h"

namespace velkora {

std::string AsciiLower(std::string text) {
  // Independent of the locale; bytes of UTF-8 letters pass unchanged.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::string AsciiUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of(platform::kFolderSeparators);
  // A path ending in a separator gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsCompressedImageName(const std::string& path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  // Without the npos test first, substr would throw for a name with no dot; "disk.imgc.gz" yields
  // ".gz" and fails.
  return dot != std::string::npos && AsciiLower(name.substr(dot)) == ".imgc";
}

}  // namespace velkora
