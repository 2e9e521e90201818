#include "workflow/copy_workflow.h"

#include "devices/device_text.h"
#include "workflow/endpoint_choice.h"

namespace velkora {
namespace {

platform::OpenResult OpenSource(const TDeviceTable& entry) {
  return platform::OpenFile(entry.IsFile ? entry.FilePath : entry.DevicePath, platform::Access::Read,
                            platform::Creation::OpenExisting);
}

platform::OpenResult OpenTarget(const TDeviceTable& entry) {
  if (entry.IsFile) return platform::OpenFile(entry.FilePath, platform::Access::Write, platform::Creation::CreateNew);
  return platform::OpenFile(entry.DevicePath, platform::Access::ReadWrite, platform::Creation::OpenExisting);
}

StartOutcome StartOutcomeOf(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::Completed: return StartOutcome::Completed;
    case CopyOutcome::Cancelled: return StartOutcome::Cancelled;
    case CopyOutcome::Terminated: return StartOutcome::Terminated;
  }
  return StartOutcome::Terminated;
}

bool LockDrives(const TDeviceTable& source, const TDeviceTable& target, CopyLog& log, DriveServices& drives) {
  if (!source.IsFile && !drives.LockDiskVolumes(source.DeviceNumber, log)) {
    log.AddLogLine("Unable to lock source device. Make sure you do not have open files on this device and try again.");
    return false;
  }
  if (!target.IsFile && !drives.LockDiskVolumes(target.DeviceNumber, log)) {
    log.AddLogLine("Unable to lock target device. Make sure you do not have open files on this device and try again. ");
    return false;
  }
  return true;
}

}  // namespace

void WriteLogHead(CopyLog& log) {
  log.AddLogLine(" ");
  log.AddLogLine(std::string(kProductName) + " " + kProductVersion + "; " + kMakerWebAddress);
  log.AddLogLine(" ");
}

EndpointsOpening OpenCopyEndpoints(const EndpointState& state, CopyLog& log) {
  EndpointsOpening opening;
  OpenEndpoints& endpoints = opening.endpoints;
  const TDeviceTable& source = state.Source();
  const TDeviceTable& target = state.Target();

  endpoints.sourceText = DeviceDescription(state.SourceTable, state.SelectedSource);
  platform::OpenResult opened = OpenSource(source);
  if (!opened.handle) {
    opening.failure = "Error opening Source: " + SystemMessageText(opened.error);
    return opening;
  }
  endpoints.source = std::move(opened.handle);

  endpoints.targetText =
      target.IsFile ? "[FILE] " + target.FilePath : DeviceDescription(state.TargetTable, state.SelectedTarget);
  opened = OpenTarget(target);
  if (!target.IsFile) {
    log.AddLogLine(" * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS ");
    log.AddLogLine("ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! ");
    log.AddLogLine("");
  }
  log.AddLogLine("Source: " + endpoints.sourceText);
  log.AddLogLine("Target: " + endpoints.targetText);
  if (!opened.handle) {
    opening.failure = "Error opening Target: " + SystemMessageText(opened.error);
    return opening;
  }
  // Copying an endpoint onto itself would destroy it while reading it.
  if (AreSameEndpoint(*endpoints.source, *opened.handle)) {
    opening.failure = kTargetIsSourceText;
    return opening;
  }
  endpoints.target = std::move(opened.handle);
  return opening;
}

StartOutcome StartCopy(OpenEndpoints& endpoints, const EndpointState& state, CopyJobContext& context,
                       CopyFrontEnd& frontEnd, DriveServices& drives) {
  const TDeviceTable& source = state.Source();
  const TDeviceTable& target = state.Target();
  if (!target.IsFile && !frontEnd.ConfirmOverwrite(endpoints.targetText)) return StartOutcome::NotConfirmed;
  CopyLog& log = context.log;
  log.AddLogLine("Locking device... ");
  StartOutcome outcome = StartOutcome::LockFailed;
  if (LockDrives(source, target, log, drives)) {
    frontEnd.CopyRunning(true);
    log.AddLogLine("Copying... ");
    if (!source.IsFile) context.sourcePresent = [&drives, &source] { return drives.IsDrivePresent(source); };
    outcome = StartOutcomeOf(RunCopyJob(*endpoints.source, *endpoints.target, source, target, context));
    context.sourcePresent = {};
    frontEnd.CopyRunning(false);
  }
  if (!target.IsFile) drives.RereadPartitionTable(*endpoints.target);
  drives.ReleaseLockedVolumes(log);
  return outcome;
}

}  // namespace velkora
