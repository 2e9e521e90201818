#include "cli/entry_output.h"

#include <utility>

#include "common/copy_log.h"
#include "devices/drive_row.h"
#include "platform/locale_text.h"

namespace velkora::cli {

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

namespace {

// A name that is not UTF-8 has no JSON text that names the file: it is shown
// escaped as in the log, and its exact bytes follow in hex.
std::string JsonPath(const std::string& path) {
  return JsonString(platform::IsValidUtf8(path) ? path : EscapeControlCharacters(path));
}

std::string PathBytesMember(const std::string& path) {
  if (platform::IsValidUtf8(path)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : path) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  return ",\"pathBytes\":\"" + hex + "\"";
}

}  // namespace

void PrintImageEntry(std::FILE* out, const std::string& shownPath, const TDeviceTable& entry, bool json) {
  const ListRow row = SourceRowOf(entry);
  const TIdentifyDeviceData& id = entry.IdentifyData;
  const char* kind = entry.Kind == ImageKind::Compressed ? "compressed" : "raw";
  if (json) {
    std::fprintf(out,
                 "{\"path\":%s,\"bus\":%s,\"model\":%s,\"firmware\":%s,\"serialNumber\":%s,\"lba\":%lld,"
                 "\"capacity\":%s,\"sectorSize\":%lld,\"fileSize\":%lld,\"kind\":\"%s\",\"version\":%s%s}\n",
                 JsonPath(shownPath).c_str(), JsonString(row.bus).c_str(), JsonString(row.model).c_str(),
                 JsonString(row.firmware).c_str(), JsonString(row.serialNumber).c_str(), static_cast<long long>(id.LBA),
                 JsonString(row.capacity).c_str(), static_cast<long long>(id.SectorSize),
                 static_cast<long long>(entry.FileSize), kind, JsonString(entry.FileVersion).c_str(),
                 PathBytesMember(shownPath).c_str());
    return;
  }
  const std::pair<const char*, std::string> lines[] = {
      {"PATH", shownPath},
      {"BUS", row.bus},
      {"MODEL", row.model},
      {"FIRMWARE", row.firmware},
      {"SERIAL NUMBER", row.serialNumber},
      {"LBA", row.lba},
      {"CAPACITY", row.capacity},
      {"SECTOR SIZE", FormatThousands(id.SectorSize)},
      {"FILE SIZE", FormatThousands(entry.FileSize)},
      {"KIND", kind},
      {"VERSION", entry.FileVersion},
  };
  // Names and header texts come from outside: escaped, as in the log.
  for (const auto& [label, value] : lines)
    std::fprintf(out, "%-15s%s\n", label, EscapeControlCharacters(value).c_str());
}

}  // namespace velkora::cli
