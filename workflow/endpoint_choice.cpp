#include "workflow/endpoint_choice.h"

#include "common/copy_log.h"
#include "devices/drive_services.h"
#include "image/image_kinds.h"
#include "image/image_probe.h"
#include "platform/block_device.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "workflow/copy_session.h"
#include "workflow/settings_store.h"

namespace velkora {
namespace {

constexpr char kTargetIsSource[] = "This file is the source: choose another name for the copy";

// A new name in /dev is a mistyped drive: a file created there would fill
// memory and pass for a copy.
bool IsMistypedDrive(const std::string& path) {
  return platform::PathKindOf(path, platform::FollowLinks::No) == platform::PathKind::Missing &&
         platform::IsInDeviceFolder(path);
}

std::string NoSuchDrive(const std::string& path) { return path + ": no such drive"; }

// A file the user agreed to replace in the save dialog is opened as it is,
// for writing but neither emptied nor through a link, and its folder must
// take writes, so that what a copy leaves can be kept or removed. Nothing of
// it changes: until a copy starts, quitting keeps it as it was.
Result<std::unique_ptr<platform::FileHandle>> OpenFileToReplace(const std::string& path) {
  platform::OpenResult opened =
      platform::OpenFile(path, platform::Access::ReadWrite, platform::Creation::ReplaceExisting);
  if (!opened.handle) return Failure{opened.error, {}};
  // A link, a folder or a device put under the name since it was looked at.
  if (opened.handle->Kind() != platform::EndpointKind::RegularFile) return Failure{platform::kErrorFileExists, {}};
  const std::string folder = FolderOfFile(path);
  if (const int denied = platform::WriteAccessError(folder.empty() ? "." : folder); denied != 0)
    return Failure{denied, {}};
  return std::move(opened.handle);
}

// The FILE entry is the last of a table; a table without drives holds it alone.
int64_t PlaceFileEntry(TDeviceTableArray& table, int64_t& count, const TDeviceTable& entry) {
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

// The target FILE entry for a new image file, of the kind its name gives.
TDeviceTable TargetImageEntry(const std::string& path) {
  TDeviceTable entry = TargetFileEntry(path);
  entry.Kind = TargetKindOfName(path);
  return entry;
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
  } else if (IsBlockDevicePath(path)) {
    // The target list leaves out the source's medium: the source drive under
    // any name, a partition of it, a loop device over the same file or over
    // the source image file.
    if (IsOnSourceMedium(path, state)) choice.refusal = kTargetIsSourceText;
  }
  return choice;
}

std::string SourceRefusal(const std::string& path, const Failure& failure) {
  switch (platform::PathKindOf(path, platform::FollowLinks::Yes)) {
    case platform::PathKind::Directory: return path + " is a directory";
    case platform::PathKind::CharacterDevice:
    case platform::PathKind::Other: return path + " is not a regular file or a block device";
    default: return failure.code != 0 ? path + ": " + SystemMessageText(failure.code) : failure.text;
  }
}

Result<std::unique_ptr<platform::FileHandle>> PlaceSourceImage(const std::string& path, EndpointState& state) {
  Result<ProbedImage> probed = ProbeImage(path);
  if (!probed) return probed.Error();
  PlaceFileEntry(state.SourceTable, state.SourceCount, probed->entry);
  state.sourceFilePlace = EndpointPlace::File;
  state.sourceFileIdentity = probed->handle->Identity();
  return std::move(probed->handle);
}

Result<std::unique_ptr<platform::FileHandle>> ChooseStandardInput(EndpointState& state) {
  Result<ProbedImage> probed = ProbeStandardInput();
  if (!probed) return probed.Error();
  state.SelectedSource = PlaceFileEntry(state.SourceTable, state.SourceCount, probed->entry);
  state.sourceFilePlace = EndpointPlace::Stream;
  state.sourceFileIdentity = probed->handle->Identity();
  return std::move(probed->handle);
}

Result<std::unique_ptr<platform::FileHandle>> NameTargetImage(const std::string& path, EndpointState& state) {
  // A copy replaces a file of that name: it must never hold the chosen
  // source, be it the source image under any of its names or the file behind
  // a source drive that is a loop device. An image the source window probed
  // but the user did not choose is no source.
  if (state.SelectedSource >= 1 && state.SelectedSource <= state.SourceCount) {
    if (IsOnSourceMedium(path, state)) return Failure{0, kTargetIsSource};
  }
  if (IsMistypedDrive(path)) return Failure{0, NoSuchDrive(path)};
  if (std::optional<std::string> unwritable = UnwritableTargetName(path)) return Failure{0, *unwritable};
  std::unique_ptr<platform::FileHandle> replaced;
  if (platform::PathKindOf(path, platform::FollowLinks::No) == platform::PathKind::RegularFile) {
    Result<std::unique_ptr<platform::FileHandle>> opened = OpenFileToReplace(path);
    if (!opened) return opened.Error();
    replaced = std::move(opened.Value());
  } else if (const int error = platform::CheckFileCanBeCreated(path); error != 0) {
    return Failure{error, {}};
  }
  PlaceFileEntry(state.TargetTable, state.TargetCount, TargetImageEntry(path));
  state.targetFilePlace = EndpointPlace::File;
  return replaced;
}

void ChooseTargetImage(const std::string& path, EndpointState& state) {
  state.SelectedTarget = PlaceFileEntry(state.TargetTable, state.TargetCount, TargetImageEntry(path));
  state.targetFilePlace = EndpointPlace::File;
}

void ChooseStandardOutput(ImageKind kind, EndpointState& state) {
  TDeviceTable entry = TargetFileEntry(kStandardStreamName);
  entry.Kind = kind;
  state.SelectedTarget = PlaceFileEntry(state.TargetTable, state.TargetCount, entry);
  state.targetFilePlace = EndpointPlace::Stream;
}

std::optional<Failure> TargetPathRefusal(const std::string& path) {
  // A drive that the list could not show for lack of rights: say that, as
  // the source side does, rather than what the node is.
  if (IsBlockDevicePath(path))
    if (const int denied = platform::WriteAccessError(path); denied != 0)
      return Failure{denied, SystemMessageText(denied)};
  if (IsMistypedDrive(path)) return Failure{0, NoSuchDrive(path) + " (velkora list shows the drives)"};
  if (std::optional<std::string> unwritable = UnwritableTargetName(path)) return Failure{0, *unwritable};
  return std::nullopt;
}

bool IsBlockDevicePath(const std::string& path) { return platform::BlockDeviceNumberOfPath(path).has_value(); }

}  // namespace velkora
