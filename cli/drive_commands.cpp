/*
 * Prints the drives found as a JSON array or an aligned table, and asks for a yes before a drive
 * is overwritten. RunList has the session enumerate the drives first, then both printers read the
 * same source table at positions 1 to the number found. The confirmation is independent of the
 * listing: it answers from the advance yes if there is one, and otherwise from one line read on
 * the controlling terminal.
 */
#include "cli/drive_commands.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/copy_log.h"
#include "common/device_text.h"
#include "common/drive_row.h"
#include "common/json_text.h"
#include "platform/system_texts.h"
#include "workflow/product_texts.h"

namespace velkora::cli {
namespace {

std::string NoRightsText() {
  return "velkora: drives could not be opened: reading drives needs " + platform::RightsToOpenDrives();
}

// The array is written piece by piece. The format puts no quotes around the text fields, so
// JsonString has to supply them.
void PrintJson(const EndpointState& state, int64_t found, std::FILE* out) {
  std::fputs("[", out);
  // Positions in the source table start at 1, not 0.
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
  // The opening bracket has no newline after it, so an empty list comes out as [] on one line.
  std::fputs(found > 0 ? "\n]\n" : "]\n", out);
}

void PrintTable(const EndpointState& state, int64_t found, std::FILE* out) {
  // The headings are row 0, so they take part in the column widths. Each row needs the same eight
  // cells in this order, because widths and right are indexed by column.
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
      // The width is the largest cell size in the column, so this subtraction cannot go below
      // zero. With drives 9 and 10, the first column is 2 wide and 9 gets one space before it.
      const std::string padding(widths[column] - row[column].size(), ' ');
      if (column > 0) line += "  ";
      line += right[column] ? padding + row[column] : row[column] + padding;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace

int RunList(bool json, std::FILE* out, std::FILE* err) {
  CopySession session;
  const Enumeration enumeration = session.ListSourceDrives();
  const EndpointState& state = session.State();
  // Checked before anything is printed, so a failed enumeration leaves the output empty rather
  // than half a list.
  if (enumeration.fatalError != 0) {
    std::fprintf(err, "%s\n", DeviceAccessErrorText(enumeration.fatalError).c_str());
    return 1;
  }
  if (json) {
    PrintJson(state, enumeration.found, out);
  } else {
    PrintTable(state, enumeration.found, out);
    // The count line belongs to the table only; after the JSON array it would break a parser.
    std::fprintf(out, "%s\n", DisksFoundText(enumeration.found).c_str());
  }
  // An empty list can mean that the drives could not be opened. The hint goes to the error stream,
  // so the JSON stays intact, and the status is still 0.
  if (enumeration.found == 0 && enumeration.accessDenied) std::fprintf(err, "%s\n", NoRightsText().c_str());
  return 0;
}

std::string OverwriteQuestionText(const std::string& targetText, bool withLogWarning) {
  std::string text;
  if (withLogWarning)
    text +=
        " * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS \nALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! "
        "\n\n";
  const TaskDialogText question = OverwriteConfirmation(targetText);
  return text + question.caption + "\n" + question.title + "\n" + question.body + "\n";
}

// The order matters: a yes given in advance needs no terminal, and without either the answer is
// no.
bool DriveConfirmation::ConfirmOverwrite(const std::string& targetText) {
  if (assumeYes_) return true;
  if (!terminal_) return false;
  // When standard output is not a terminal, the log's warning would not be seen there, so the
  // question carries it.
  terminal_->Write(OverwriteQuestionText(targetText, !platform::StandardOutputIsTerminal()));
  terminal_->Write("\nOverwrite it? [y/N] ");
  // No line to read counts as an empty answer, which is a no, like pressing Enter alone.
  std::string answer = terminal_->ReadLine().value_or("");
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined behaviour.
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  // The whole line must match: Y and Yes pass, while "y " with a trailing space is a no.
  return answer == "y" || answer == "yes";
}

}  // namespace velkora::cli
