#include "cli/drive_commands.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/copy_log.h"
#include "common/device_text.h"
#include "common/drive_row.h"
#include "common/json_text.h"
#include "platform/system_texts.h"

namespace velkora::cli {
namespace {

std::string NoRightsText() {
  return "velkora: drives could not be opened: reading drives needs " + platform::RightsToOpenDrives();
}

void PrintJson(const EndpointState& state, int64_t found, std::FILE* out) {
  std::fputs("[", out);
  for (int64_t position = 1; position <= found; ++position) {
    const TDeviceTable& drive = state.SourceTable.At(position);
    const TIdentifyDeviceData& id = drive.IdentifyData;
    const ListRow row = DriveRowOf(drive);
    std::fprintf(out,
                 "%s\n  {\"number\": %u, \"path\": %s, \"bus\": %s, \"model\": %s, \"firmware\": %s, "
                 "\"serialNumber\": %s, \"lba\": %lld, \"sectorSize\": %lld, \"capacityBytes\": %lld, "
                 "\"capacityText\": %s, \"removable\": %s}",
                 position > 1 ? "," : "", drive.DeviceNumber, JsonString(drive.DevicePath).c_str(),
                 JsonString(row.bus).c_str(), JsonString(row.model).c_str(), JsonString(row.firmware).c_str(),
                 JsonString(row.serialNumber).c_str(), static_cast<long long>(id.LBA),
                 static_cast<long long>(id.SectorSize), static_cast<long long>(DriveCapacityBytes(drive)),
                 JsonString(row.capacity).c_str(), id.RemovableMedia ? "true" : "false");
  }
  std::fputs(found > 0 ? "\n]\n" : "]\n", out);
}

void PrintTable(const EndpointState& state, int64_t found, std::FILE* out) {
  std::vector<std::vector<std::string>> rows = {
      {"#", "PATH", "BUS", "MODEL", "FIRMWARE", "SERIAL NUMBER", "LBA", "CAPACITY"}};
  for (int64_t position = 1; position <= found; ++position) {
    const TDeviceTable& drive = state.SourceTable.At(position);
    const ListRow row = DriveRowOf(drive);
    // Drive texts come from the drives themselves: shown escaped, as in the log.
    rows.push_back({std::to_string(drive.DeviceNumber), EscapeControlCharacters(drive.DevicePath), row.bus,
                    EscapeControlCharacters(row.model), EscapeControlCharacters(row.firmware),
                    EscapeControlCharacters(row.serialNumber), row.lba, row.capacity});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t column = 0; column < row.size(); ++column)
      widths[column] = std::max(widths[column], row[column].size());
  // Numbers are right-aligned, texts left-aligned.
  const std::vector<bool> right = {true, false, false, false, false, false, true, true};
  for (const auto& row : rows) {
    std::string line;
    for (size_t column = 0; column < row.size(); ++column) {
      const std::string padding(widths[column] - row[column].size(), ' ');
      if (column > 0) line += "  ";
      line += right[column] ? padding + row[column] : row[column] + padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  }
}

std::string AreaLine(const DriveArea& area) {
  std::string line = area.number == 0 ? "  whole drive" : "  partition " + std::to_string(area.number);
  line += "   " + SizeToText(area.size);
  line += "   " + (area.fsType.empty() ? std::string("no file system recognised") : area.fsType);
  if (!area.label.empty()) line += "   label \"" + area.label + "\"";
  if (area.mountPoints.empty()) return line + "   not mounted";
  line += "   mounted on";
  for (const std::string& point : area.mountPoints) line += " " + point;
  return line;
}

}  // namespace

int RunList(bool json, std::FILE* out, std::FILE* err) {
  CopySession session;
  const Enumeration enumeration = session.ListSourceDrives();
  const EndpointState& state = session.State();
  if (enumeration.fatalError != 0) {
    std::fprintf(err, "%s\n", DeviceAccessErrorText(enumeration.fatalError).c_str());
    return 1;
  }
  if (json) {
    PrintJson(state, enumeration.found, out);
  } else {
    PrintTable(state, enumeration.found, out);
    std::fprintf(out, "%s\n", DisksFoundText(enumeration.found).c_str());
  }
  if (enumeration.found == 0 && enumeration.accessDenied) std::fprintf(err, "%s\n", NoRightsText().c_str());
  return 0;
}

std::string OverwriteQuestionText(const std::string& targetText, CopySession& session, bool withLogWarning) {
  std::string text;
  if (withLogWarning)
    text +=
        " * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS \nALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! "
        "\n\n";
  text += "Warning\nAll data on the target device will be overwritten\n";
  text += "Are you absolutely sure you want to proceed?\n\nData on the following device will be overwritten:\n\n";
  text += targetText + "\n\n";
  const DriveOverview overview = session.TargetContents();
  if (overview.error != 0) {
    text += "What it holds could not be read: " + SystemMessageText(overview.error) + "\n";
  } else if (overview.areas.empty()) {
    text += "It holds no partition table and no file system that could be recognised.\n";
  } else {
    text += overview.tableType.empty() ? std::string("It holds:\n")
                                       : "It holds (" + overview.tableType + " partition table):\n";
    for (const DriveArea& area : overview.areas) text += AreaLine(area) + "\n";
  }
  const int64_t missing = session.SourceBytes() - session.TargetBytes();
  if (missing > 0)
    text += "\nThe target is smaller than the source: " + FormatThousands(missing) + " bytes will not fit.\n";
  return text;
}

bool DriveConfirmation::ConfirmOverwrite(const std::string& targetText) {
  if (assumeYes_) return true;
  if (!terminal_) return false;
  terminal_->Write(OverwriteQuestionText(targetText, session_, !platform::StandardOutputIsTerminal()));
  terminal_->Write("\nOverwrite it? [y/N] ");
  std::string answer = terminal_->ReadLine().value_or("");
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  return answer == "y" || answer == "yes";
}

}  // namespace velkora::cli
