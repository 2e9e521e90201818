/*
 * Converts texts between UTF-8 and UTF-16 for Windows calls, and tells device names from file
 * paths by their spelling alone, without asking the system.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace velkora::platform {
namespace {

// The prefix must be given in lower case: only the text's ASCII letters are folded.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminating zero is counted, so the
  // result has exactly the converted size.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

bool IsDeviceNamespacePath(std::string_view path) {
  if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || (path[2] != '.' && path[2] != '?') ||
      !IsSeparator(path[3]))
    return false;
  // What follows the four-character prefix: "C:" in "\\.\C:" has no separator and is a device,
  // while "C:\a.img" has one and is a file.
  const std::string_view name = path.substr(4);
  if (StartsWithIgnoringCase(name, "globalroot")) return true;
  return name.find_first_of("\\/") == std::string_view::npos;
}

}  // namespace velkora::platform
