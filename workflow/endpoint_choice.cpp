#include "workflow/endpoint_choice.h"

#include "common/copy_log.h"
#include "devices/drive_services.h"
#include "image/compressed_image.h"
#include "image/image_names.h"
#include "image/image_probe.h"
#include "platform/desktop.h"
#include "platform/paths.h"

namespace velkora {
namespace {

constexpr char kCompressedNotSupported[] = "Compressed images (.imgc) are not supported yet";
constexpr char kTargetIsSource[] = "This file is the source: choose another name for the copy";

bool RefusedAsCompressed(const std::string& path) { return IsCompressedImageName(path) && !kCompressedImagesSupported; }

// The FILE entry is the last of a table; a table without drives holds it alone.
int64_t PlaceFileEntry(TDeviceTableArray& table, int64_t& count, const TDeviceTable& entry) {
  if (count < 1) count = 1;
  table.At(count) = entry;
  return count;
}

// Why a file cannot be a source: what it is, or what the system said.
std::string SourceRefusal(const std::string& path, int error) {
  switch (platform::PathKindOf(path, platform::FollowLinks::Yes)) {
    case platform::PathKind::Directory: return path + " is a directory";
    case platform::PathKind::Other: return path + " is not a regular file or a block device";
    default: return error != 0 ? path + ": " + SystemMessageText(error) : kUnreadableImageText;
  }
}

}  // namespace

std::optional<std::string> OpenSourceImage(const std::string& path, EndpointState& state) {
  if (RefusedAsCompressed(path)) return std::string("Error opening Source: ") + kCompressedNotSupported;
  TDeviceTable entry;
  int error = 0;
  std::unique_ptr<platform::FileHandle> handle;
  if (!ProbeImageFile(path, entry, &error, &handle)) return "Error opening Source: " + SourceRefusal(path, error);
  PlaceFileEntry(state.SourceTable, state.SourceCount, entry);
  state.chosenSourceFile = std::move(handle);
  return std::nullopt;
}

std::optional<std::string> ChooseSourceImage(const std::string& path, EndpointState& state) {
  if (auto refusal = OpenSourceImage(path, state)) return refusal;
  state.SelectedSource = state.SourceCount;
  return std::nullopt;
}

TargetNaming NameTargetImage(const std::string& path, EndpointState& state) {
  TargetNaming naming;
  if (RefusedAsCompressed(path)) {
    naming.refusal = kCompressedNotSupported;
    return naming;
  }
  // The check below empties a file of that name; the chosen source image,
  // under any of its names, must never be that file.
  if (state.chosenSourceFile) {
    platform::OpenResult existing = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
    if (existing.handle && AreSameEndpoint(*existing.handle, *state.chosenSourceFile)) {
      naming.refusal = kTargetIsSource;
      return naming;
    }
  }
  naming.error = platform::CheckFileCanBeCreated(path);
  if (naming.Accepted()) PlaceFileEntry(state.TargetTable, state.TargetCount, TargetFileEntry(path));
  return naming;
}

std::optional<std::string> ChooseTargetImage(const std::string& path, EndpointState& state) {
  if (RefusedAsCompressed(path)) return std::string("Error opening Target: ") + kCompressedNotSupported;
  state.SelectedTarget = PlaceFileEntry(state.TargetTable, state.TargetCount, TargetFileEntry(path));
  return std::nullopt;
}

}  // namespace velkora
