#include "workflow/endpoint_choice.h"

#include "common/copy_log.h"
#include "image/compressed_image.h"
#include "image/image_names.h"
#include "image/image_probe.h"
#include "platform/block_device.h"

namespace velkora {
namespace {

constexpr char kCompressedNotSupported[] = "Compressed images (.imgc) are not supported yet";

bool RefusedAsCompressed(const std::string& path) { return IsCompressedImageName(path) && !kCompressedImagesSupported; }

// The FILE entry is the last of a table; a table without drives holds it alone.
int64_t SelectFileEntry(TDeviceTableArray& table, int64_t& count, const TDeviceTable& entry) {
  if (count < 1) count = 1;
  table.At(count) = entry;
  return count;
}

// The position of the drive whose node has the same device number as the path.
std::optional<int64_t> FindDrive(const TDeviceTableArray& table, int64_t count, const std::string& path) {
  const std::optional<uint64_t> device = platform::BlockDeviceNumberOfPath(path);
  if (!device) return std::nullopt;
  for (int64_t position = 1; position <= count; ++position) {
    const TDeviceTable& entry = table.At(position);
    if (!entry.IsFile && platform::BlockDeviceNumberOfPath(entry.DevicePath) == device) return position;
  }
  return std::nullopt;
}

}  // namespace

bool ChooseSourceDrive(const std::string& path, EndpointState& state) {
  const std::optional<int64_t> position = FindDrive(state.SourceTable, state.SourceCount, path);
  if (position) state.SelectedSource = *position;
  return position.has_value();
}

TargetDriveChoice ChooseTargetDrive(const std::string& path, EndpointState& state) {
  TargetDriveChoice choice;
  if (const std::optional<int64_t> position = FindDrive(state.TargetTable, state.TargetCount, path)) {
    state.SelectedTarget = *position;
    choice.chosen = true;
  } else if (!state.Source().IsFile && platform::BlockDeviceNumberOfPath(path) &&
             platform::BlockDeviceNumberOfPath(path) == platform::BlockDeviceNumberOfPath(state.Source().DevicePath)) {
    choice.refusal = kTargetIsSourceText;
  }
  return choice;
}

std::optional<std::string> ChooseSourceImage(const std::string& path, EndpointState& state) {
  if (RefusedAsCompressed(path)) return std::string("Error opening Source: ") + kCompressedNotSupported;
  TDeviceTable entry;
  int error = 0;
  if (!ProbeImageFile(path, entry, &error))
    return "Error opening Source: " + (error != 0 ? SystemMessageText(error) : std::string(kUnreadableImageText));
  state.SelectedSource = SelectFileEntry(state.SourceTable, state.SourceCount, entry);
  return std::nullopt;
}

std::optional<std::string> ChooseTargetImage(const std::string& path, EndpointState& state) {
  if (RefusedAsCompressed(path)) return std::string("Error opening Target: ") + kCompressedNotSupported;
  state.SelectedTarget = SelectFileEntry(state.TargetTable, state.TargetCount, TargetFileEntry(path));
  return std::nullopt;
}

}  // namespace velkora
