#include "workflow/endpoint_choice.h"

#include "common/copy_log.h"
#include "image/image_probe.h"

namespace velkora {
namespace {

// The FILE entry is the last of a table; a table without drives holds it alone.
int64_t SelectFileEntry(TDeviceTableArray& table, int64_t& count, const TDeviceTable& entry) {
  if (count < 1) count = 1;
  table.At(count) = entry;
  return count;
}

}  // namespace

std::optional<std::string> ChooseSourceImage(const std::string& path, EndpointState& state) {
  TDeviceTable entry;
  int error = 0;
  if (!ProbeImageFile(path, entry, &error))
    return "Error opening Source: " + (error != 0 ? SystemMessageText(error) : std::string(kUnreadableImageText));
  state.SelectedSource = SelectFileEntry(state.SourceTable, state.SourceCount, entry);
  return std::nullopt;
}

void ChooseTargetImage(const std::string& path, EndpointState& state) {
  state.SelectedTarget = SelectFileEntry(state.TargetTable, state.TargetCount, TargetFileEntry(path));
}

}  // namespace velkora
