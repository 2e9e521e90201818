/*
 * Builds JSON text byte by byte; a path that is not UTF-8 yields both a readable string and a hex
 * member.
 */
#include "common/json_text.h"

#include <cstdio>

#include "common/copy_log.h"
#include "platform/locale_text.h"

namespace velkora {

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : platform::TextFromEightBit(text)) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string JsonPath(const std::string& path) {
  return JsonString(platform::IsValidUtf8(path) ? path : EscapeControlCharacters(path));
}

std::string PathBytesMember(const std::string& path) {
  if (platform::IsValidUtf8(path)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : path) {
    // The cast keeps the index within 0 to 15 where char is signed: byte 0xe9 gives e9.
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  // The leading comma needs a member before it.
  return ",\"pathBytes\":\"" + hex + "\"";
}

}  // namespace velkora
