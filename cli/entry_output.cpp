/*
 * Prints one probed image entry, either as a JSON object on one line or as labelled lines. Both
 * forms take the bus, model, firmware, serial number and capacity from the same ListRow, so they
 * agree with the source list. JsonObject gathers members in call order until Done closes the
 * object, while the labelled form collects its pairs first and escapes each value as it prints.
 * The details of the contents appear only when description.complete holds a value.
 */
#include "cli/entry_output.h"

#include <utility>

#include "common/copy_log.h"
#include "common/device_text.h"
#include "common/drive_row.h"
#include "common/json_text.h"

namespace velkora::cli {

namespace {

std::string Number(int64_t value) { return std::to_string(value); }

// A JSON object on one line, its members in the order they are added.
class JsonObject {
 public:
  JsonObject& Text(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
  // The json text goes in as it stands, so it must already be valid JSON; Text quotes its value
  // first. An empty text_ marks the first member, which also opens the brace: adding a as 1 and b
  // as 2 leaves {"a":1,"b":2 for Done to close.
  JsonObject& Raw(const char* key, const std::string& json) {
    text_ += (text_.empty() ? "{\"" : ",\"") + std::string(key) + "\":" + json;
    return *this;
  }
  // The tail lands unchanged before the closing brace, so it must be empty or bring its own
  // leading comma.
  std::string Done(const std::string& tail = {}) const { return text_ + tail + "}"; }

 private:
  std::string text_;
};

std::string KindLine(const ImageDescription& description) {
  if (description.kind == description.nameKind) return description.kind;
  return description.kind + " (the name says " + description.nameKind + ")";
}

// Damage is tested first, as it outranks the other two answers. Without damage, complete is
// dereferenced, so the caller must have made sure that it holds a value.
std::string ContentsLine(const ImageDescription& description) {
  const int64_t size = description.entry.FileSize;
  if (description.damagedAt)
    return "damaged at offset " + FormatThousands(*description.damagedAt) + ", after " +
           FormatThousands(description.bytes) + " of " + FormatThousands(size) + " bytes";
  if (*description.complete) return "complete";
  return FormatThousands(description.bytes) + " of " + FormatThousands(size) + " bytes";
}

}  // namespace

void PrintImageEntry(std::FILE* out, const std::string& shownPath, const ImageDescription& description, bool json) {
  const TDeviceTable& entry = description.entry;
  const ListRow row = SourceRowOf(entry);
  const TIdentifyDeviceData& id = entry.IdentifyData;
  // An unknown size is stored as -1, which must not be printed as a number: JSON gets null, the
  // labelled lines get words.
  const bool sizeKnown = !IsOfUnknownSize(entry);
  if (json) {
    JsonObject object;
    object.Raw("path", JsonPath(shownPath))
        .Text("bus", row.bus)
        .Text("model", row.model)
        .Text("firmware", row.firmware)
        .Text("serialNumber", row.serialNumber)
        .Raw("lba", sizeKnown ? Number(id.LBA) : "null")
        .Raw("sectorSize", Number(id.SectorSize))
        .Text("capacityText", row.capacity)
        .Raw("fileSize", sizeKnown ? Number(entry.FileSize) : "null")
        .Text("kind", description.kind)
        .Text("nameKind", description.nameKind)
        .Text("version", entry.FileVersion);
    if (description.complete) {
      object.Raw("complete", *description.complete ? "true" : "false")
          .Raw("bytes", Number(description.bytes))
          .Raw("damagedAt", description.damagedAt ? Number(*description.damagedAt) : "null");
    }
    std::fprintf(out, "%s\n", object.Done(PathBytesMember(shownPath)).c_str());
    return;
  }
  // Labels are padded to 15 columns: "SERIAL NUMBER" has 13 characters and keeps two blanks before
  // its value, while a label of 15 or more would touch it.
  std::vector<std::pair<const char*, std::string>> lines = {
      {"PATH", shownPath},
      {"BUS", row.bus},
      {"MODEL", row.model},
      {"FIRMWARE", row.firmware},
      {"SERIAL NUMBER", row.serialNumber},
      {"LBA", row.lba},
      {"CAPACITY", row.capacity},
      {"SECTOR SIZE", FormatThousands(id.SectorSize)},
      {"FILE SIZE", sizeKnown ? FormatThousands(entry.FileSize) : kUnknownSizeText},
      {"KIND", KindLine(description)},
      {"VERSION", entry.FileVersion},
  };
  if (description.complete) lines.emplace_back("CONTENTS", ContentsLine(description));
  // Names and header texts come from outside: escaped, as in the log.
  for (const auto& [label, value] : lines)
    std::fprintf(out, "%-15s%s\n", label, EscapeControlCharacters(value).c_str());
}

}  // namespace velkora::cli
