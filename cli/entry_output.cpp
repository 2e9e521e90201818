#include "cli/entry_output.h"

#include <utility>

#include "common/copy_log.h"
#include "common/drive_row.h"
#include "common/json_text.h"

namespace velkora::cli {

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
