#include "copy/copy_workflow.h"

#include "devices/QUENMAR_Functions.h"

namespace velkora {
namespace {

platform::OpenResult OpenSource(const TDeviceTable& entry) {
  return platform::OpenFile(entry.IsFile ? entry.FilePath : entry.DevicePath, platform::Access::Read,
                            platform::Creation::OpenExisting);
}

platform::OpenResult OpenTarget(const TDeviceTable& entry) {
  if (entry.IsFile)
    return platform::OpenFile(entry.FilePath, platform::Access::Write, platform::Creation::CreateNew);
  return platform::OpenFile(entry.DevicePath, platform::Access::ReadWrite, platform::Creation::OpenExisting);
}

}  // namespace

void WriteLogHead(CopyLog& log) {
  log.AddLogLine(" ");
  log.AddLogLine(std::string(kProductName) + " " + kProductVersion + "; " + kMakerWebAddress);
  log.AddLogLine(" ");
}

std::optional<OpenFailure> OpenCopyEndpoints(const EndpointState& state, CopyLog& log, OpenEndpoints& endpoints) {
  const TDeviceTable& source = state.Source();
  const TDeviceTable& target = state.Target();

  endpoints.sourceText = DeviceDescription(state.SourceTable, state.SelectedSource);
  platform::OpenResult opened = OpenSource(source);
  if (!opened.handle) return OpenFailure{"Error opening Source: " + SystemMessageText(opened.error)};
  endpoints.source = std::move(opened.handle);

  endpoints.targetText = target.IsFile ? "[FILE] " + target.FilePath
                                       : DeviceDescription(state.TargetTable, state.SelectedTarget);
  opened = OpenTarget(target);
  if (!target.IsFile) {
    log.AddLogLine(" * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS ");
    log.AddLogLine("ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! ");
    log.AddLogLine("");
  }
  log.AddLogLine("Source: " + endpoints.sourceText);
  log.AddLogLine("Target: " + endpoints.targetText);
  if (!opened.handle) return OpenFailure{"Error opening Target: " + SystemMessageText(opened.error)};
  endpoints.target = std::move(opened.handle);
  return std::nullopt;
}

std::optional<CopyOutcome> StartCopy(OpenEndpoints& endpoints, const EndpointState& state,
                                     CopyJobContext& context, CopyFrontEnd& frontEnd) {
  const TDeviceTable& source = state.Source();
  const TDeviceTable& target = state.Target();
  if (!target.IsFile && !frontEnd.ConfirmOverwrite(endpoints.targetText)) return std::nullopt;
  context.log.AddLogLine("Locking device... ");
  context.log.AddLogLine("Copying... ");
  return RunCopyJob(*endpoints.source, *endpoints.target, source, target, context);
}

}  // namespace velkora
