#include "workflow/endpoint_choice.h"

#include "common/copy_log.h"
#include "devices/drive_enumeration.h"
#include "devices/drive_identification.h"
#include "devices/drive_medium.h"
#include "devices/drive_services.h"
#include "image/image_probe.h"
#include "platform/block_device.h"
#include "platform/desktop.h"
#include "platform/paths.h"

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

// The FILE entry is the last of a table; a table without drives holds it alone.
int64_t PlaceFileEntry(TDeviceTableArray& table, int64_t& count, const TDeviceTable& entry) {
  if (count < 1) count = 1;
  table.At(count) = entry;
  return count;
}

// Why a file cannot be a source: what it is, what the system said, or what
// the probe found.
std::string SourceRefusal(const std::string& path, const Failure& failure) {
  switch (platform::PathKindOf(path, platform::FollowLinks::Yes)) {
    case platform::PathKind::Directory: return path + " is a directory";
    case platform::PathKind::Other: return path + " is not a regular file or a block device";
    default: return failure.code != 0 ? path + ": " + SystemMessageText(failure.code) : failure.text;
  }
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

bool IsBlockDevice(const std::string& path) { return platform::BlockDeviceNumberOfPath(path).has_value(); }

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
  } else if (IsBlockDevice(path)) {
    // The target list leaves out the source's medium: the source drive under
    // any name, a partition of it, a loop device over the same file or over
    // the source image file.
    const platform::Sysfs sysfs;
    if (MediumOfPath(sysfs, path).Shares(MediumOfSource(sysfs, state))) choice.refusal = kTargetIsSourceText;
  }
  return choice;
}

Status OpenSourceImage(const std::string& path, EndpointState& state) {
  Result<ProbedImage> probed = ProbeImage(path);
  if (!probed) return probed.Error();
  PlaceFileEntry(state.SourceTable, state.SourceCount, probed->entry);
  state.chosenSourceFile = std::move(probed->handle);
  return {};
}

std::optional<std::string> ChooseSourceImage(const std::string& path, EndpointState& state) {
  if (Status opened = OpenSourceImage(path, state); !opened)
    return "Error opening Source: " + SourceRefusal(path, opened.Error());
  state.SelectedSource = state.SourceCount;
  return std::nullopt;
}

TargetNaming NameTargetImage(const std::string& path, EndpointState& state) {
  TargetNaming naming;
  // The check below empties a file of that name; the chosen source image,
  // under any of its names, must never be that file.
  if (state.chosenSourceFile) {
    platform::OpenResult existing = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
    if (existing.handle && AreSameEndpoint(*existing.handle, *state.chosenSourceFile)) {
      naming.refusal = kTargetIsSource;
      return naming;
    }
  }
  if (IsMistypedDrive(path)) {
    naming.refusal = NoSuchDrive(path);
    return naming;
  }
  naming.error = platform::CheckFileCanBeCreated(path);
  if (naming.Accepted()) PlaceFileEntry(state.TargetTable, state.TargetCount, TargetImageEntry(path));
  return naming;
}

void ChooseTargetImage(const std::string& path, EndpointState& state) {
  state.SelectedTarget = PlaceFileEntry(state.TargetTable, state.TargetCount, TargetImageEntry(path));
}

std::optional<std::string> ChooseEndpointsByPath(const std::string& source, const std::string& target,
                                                 EndpointState& state, DriveCatalog& catalog) {
  bool sourceChosen = false;
  if (IsBlockDevice(source)) {
    const Enumeration enumeration = EnumerateSourceDrives(state, catalog);
    if (enumeration.fatalError != 0) return DeviceAccessErrorText(enumeration.fatalError);
    sourceChosen = ChooseSourceDrive(source, state);
  }
  if (!sourceChosen)
    if (auto refusal = ChooseSourceImage(source, state)) return refusal;
  if (IsBlockDevice(target)) {
    const Enumeration enumeration = EnumerateTargetDrives(state, catalog);
    if (enumeration.fatalError != 0) return DeviceAccessErrorText(enumeration.fatalError);
    const TargetDriveChoice choice = ChooseTargetDrive(target, state);
    if (choice.refusal) return choice.refusal;
    if (choice.chosen) return std::nullopt;
    // A drive that the list could not show for lack of rights: say that, as
    // the source side does, rather than what the node is.
    if (const int denied = platform::WriteAccessError(target); denied != 0)
      return "Error opening Target: " + target + ": " + SystemMessageText(denied);
  }
  if (IsMistypedDrive(target))
    return "Error opening Target: " + NoSuchDrive(target) + " (velkora list shows the drives)";
  ChooseTargetImage(target, state);
  return std::nullopt;
}

}  // namespace velkora
