/*
 * Takes a chosen pair of endpoints through a copy in three calls that share one OpenEndpoints
 * record: OpenCopyEndpoints fills it with handles, log texts and the source's length, StartCopy
 * confirms, locks, copies and releases, and CloseCopyEndpoints drops the handles. The first call
 * sets targetCreated, the second targetHoldsData, and the last reads both to decide whether a
 * target image file stays. Each of the three looks the endpoints up in EndpointState again, so the
 * selection must not change between them.
 */
#include "workflow/copy_workflow.h"

#include "devices/device_text.h"
#include "image/image_kinds.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "workflow/endpoint_choice.h"
#include "workflow/product_texts.h"

namespace velkora {
namespace {

platform::OpenResult OpenSource(const TDeviceTable& entry) {
  return platform::OpenFile(EndpointPath(entry), platform::Access::Read, platform::Creation::OpenExisting);
}

// What is wrong with a path that would not open as a new image file.
std::string TargetRefusal(const std::string& path, int error) {
  // The name is taken. The path is looked at without following links, so a link is reported as a
  // link even when it points to a directory; an ordinary file falls through to the system's
  // message.
  if (error == platform::kErrorFileExists) {
    switch (platform::PathKindOf(path, platform::FollowLinks::No)) {
      case platform::PathKind::Directory: return path + " is a directory";
      case platform::PathKind::SymbolicLink: return path + " is a symbolic link";
      case platform::PathKind::BlockDevice:
        return path + " is a block device: drive targets are given by their drive path";
      default: break;
    }
  }
  return path + ": " + SystemMessageText(error);
}

// The null device stands in for a discard target: the job sends it nothing,
// and no file of that name is made, emptied or left behind.
constexpr char kDiscardDevice[] = "/dev/null";

bool IsDiscardTarget(const TDeviceTable& entry) { return entry.Kind == ImageKind::Discard; }

platform::OpenResult OpenTarget(const TDeviceTable& entry) {
  // Must come before the IsFile test, which could otherwise create a file under the entry's name.
  if (IsDiscardTarget(entry))
    return platform::OpenFile(kDiscardDevice, platform::Access::Write, platform::Creation::OpenExisting);
  // CreateNew fails on a name that exists, so an existing image is never emptied here.
  if (entry.IsFile) return platform::OpenFile(entry.FilePath, platform::Access::Write, platform::Creation::CreateNew);
  return platform::OpenFile(entry.DevicePath, platform::Access::ReadWrite, platform::Creation::OpenExisting);
}

StartOutcome StartOutcomeOf(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::Completed: return StartOutcome::Completed;
    case CopyOutcome::Cancelled: return StartOutcome::Cancelled;
    case CopyOutcome::Terminated: return StartOutcome::Terminated;
  }
  // Reached only by a value outside the enumerators; it counts as a copy that broke off, not as a
  // completed one.
  return StartOutcome::Terminated;
}

constexpr char kSourceLockLine[] =
    "Unable to lock source device. Make sure you do not have open files on this device and try again.";
constexpr char kTargetLockLine[] =
    "Unable to lock target device. Make sure you do not have open files on this device and try again. ";

bool LockFailed(CopyLog& log, const char* line) {
  log.AddLogLine(line);
  return false;
}

// Both drives are reserved before either is unmounted: a second copier of
// either then fails before it has changed anything.
bool LockDrives(const TDeviceTable& source, const TDeviceTable& target, CopyLog& log, DriveServices& drives) {
  // An image file needs no lock: copying a file to a drive runs only the two target steps, and
  // file to file returns true without calling the services. The first failure ends the sequence
  // and leaves earlier reservations and locks in place for StartCopy to release.
  if (!source.IsFile && !drives.ReserveDrive(source.DeviceNumber, log)) return LockFailed(log, kSourceLockLine);
  if (!target.IsFile && !drives.ReserveDrive(target.DeviceNumber, log)) return LockFailed(log, kTargetLockLine);
  if (!source.IsFile && !drives.LockDiskVolumes(source.DeviceNumber, log)) return LockFailed(log, kSourceLockLine);
  if (!target.IsFile && !drives.LockDiskVolumes(target.DeviceNumber, log)) return LockFailed(log, kTargetLockLine);
  return true;
}

}  // namespace

void WriteLogHead(CopyLog& log) {
  log.AddLogLine(" ");
  log.AddLogLine(std::string(kProductName) + " " + kProductVersion + "; " + kMakerWebAddress);
  log.AddLogLine(" ");
}

// The source is opened first, so when it fails the target has not been touched and nothing has
// been logged.
EndpointsOpening OpenCopyEndpoints(const EndpointState& state, CopyLog& log) {
  EndpointsOpening opening;
  OpenEndpoints& endpoints = opening.endpoints;
  const TDeviceTable& source = state.Source();
  const TDeviceTable& target = state.Target();

  endpoints.sourceText = DeviceDescription(state.SourceTable, state.SelectedSource);
  if (source.IsFile && state.chosenSourceFile) {
    // Goes on with the handle already held, so the file read is the one chosen even if its name
    // now leads elsewhere.
    endpoints.source = state.chosenSourceFile;
  } else {
    platform::OpenResult opened = OpenSource(source);
    if (!opened.handle) {
      opening.failure = "Error opening Source: " + EndpointPath(source) + ": " + SystemMessageText(opened.error);
      return opening;
    }
    endpoints.source = std::move(opened.handle);
  }
  // The baseline that ChangedSourceLength compares with later.
  endpoints.sourceLengthAtOpen = endpoints.source->Size();

  endpoints.targetText = target.IsFile ? "[FILE] " + platform::AbsoluteFormOf(target.FilePath)
                                       : DeviceDescription(state.TargetTable, state.SelectedTarget);
  platform::OpenResult opened = OpenTarget(target);
  endpoints.targetCreated = opened.handle && target.IsFile && !IsDiscardTarget(target);
  // A new file's name must reach the medium as surely as its data will.
  const int syncError = endpoints.targetCreated ? platform::SyncParentDirectory(target.FilePath) : 0;
  if (!target.IsFile) {
    log.AddLogLine(" * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS ");
    log.AddLogLine("ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! ");
    log.AddLogLine("");
  }
  log.AddLogLine("Source: " + endpoints.sourceText);
  log.AddLogLine("Target: " + endpoints.targetText);
  // A target that opened can still fail here, when its directory could not be synced; the error
  // reported is then the sync's, otherwise the open's.
  if (!opened.handle || syncError != 0) {
    opening.failure =
        "Error opening Target: " + TargetRefusal(EndpointPath(target), opened.handle ? syncError : opened.error);
  } else if (AreSameEndpoint(*endpoints.source, *opened.handle)) {
    // Copying an endpoint onto itself would destroy it while reading it.
    opening.failure = kTargetIsSourceText;
  }
  // Only a file made by this call is deleted, while its handle is still open. Clearing the flag
  // keeps CloseCopyEndpoints from trying again.
  if (!opening.Opened()) {
    if (endpoints.targetCreated) platform::DeleteFileStillOpenAs(target.FilePath, *opened.handle);
    endpoints.targetCreated = false;
    return opening;
  }
  endpoints.target = std::move(opened.handle);
  return opening;
}

StartResult StartCopy(OpenEndpoints& endpoints, const EndpointState& state, CopyJobContext& context,
                      CopyFrontEnd& frontEnd, DriveServices& drives) {
  const TDeviceTable& source = state.Source();
  const TDeviceTable& target = state.Target();
  StartResult result;
  // A stop asked for while the question was open is a no, whatever the answer.
  if (!target.IsFile && (!frontEnd.ConfirmOverwrite(endpoints.targetText) || context.view.StopRequested()))
    return result;
  CopyLog& log = context.log;
  log.AddLogLine("Locking device... ");
  // Stands unless LockDrives succeeds; the return above leaves the default, NotConfirmed.
  result.outcome = StartOutcome::LockFailed;
  if (LockDrives(source, target, log, drives)) {
    frontEnd.CopyRunning(true);
    log.AddLogLine("Copying... ");
    if (!source.IsFile) context.sourcePresent = [&drives, &source] { return drives.IsDrivePresent(source); };
    // Reader and writer work on the handles in endpoints and are destroyed at the end of this
    // block, before the partition table is read again.
    const std::unique_ptr<BlockSource> reader = OpenBlockSource(source, *endpoints.source);
    const std::unique_ptr<BlockSink> writer = OpenBlockSink(target, *endpoints.target);
    const CopyJobResult job = RunCopyJob({*reader, *writer, source, target}, context);
    // The callback refers to this call's drives and source, and the context belongs to the caller,
    // so it is cleared before returning.
    context.sourcePresent = {};
    endpoints.targetHoldsData = job.targetHoldsData;
    result.outcome = StartOutcomeOf(job.outcome);
    result.unreadableSectors = job.unreadableSectors;
    result.unreadableBytes = job.unreadableBytes;
    frontEnd.CopyRunning(false);
  }
  // Both steps also follow a failed lock, since one drive may be held when the other is refused.
  // The table is read again before the volumes are released, so that they come back under the new
  // layout.
  if (!target.IsFile) drives.RereadPartitionTable(*endpoints.target);
  result.notMountedAgain = drives.ReleaseLockedVolumes(log);
  return result;
}

// Returns true only when the file was really deleted. Deleting needs the open handle, so it
// precedes the resets; a second call finds no target and returns false.
bool CloseCopyEndpoints(OpenEndpoints& endpoints, const EndpointState& state) {
  bool removed = false;
  if (endpoints.target && endpoints.targetCreated && !endpoints.targetHoldsData)
    removed = platform::DeleteFileStillOpenAs(state.Target().FilePath, *endpoints.target) == 0;
  endpoints.source.reset();
  endpoints.target.reset();
  return removed;
}

// The source must still be open. With 1000 bytes at opening and 1200 now it returns 1200; an equal
// length gives nullopt, even if the content changed.
std::optional<int64_t> ChangedSourceLength(OpenEndpoints& endpoints) {
  const int64_t now = endpoints.source->Size();
  if (now == endpoints.sourceLengthAtOpen) return std::nullopt;
  return now;
}

}  // namespace velkora
