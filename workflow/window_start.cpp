#include "workflow/window_start.h"

#include "common/copy_log.h"

namespace velkora {

StartOptions WindowStartOptions(const CopySession& session, bool verify) {
  StartOptions options;
  options.verify = verify;
  // A download kept with its publisher's NAME.sha256 is checked as it is read.
  options.sourceDigest = DigestBesideImage(session.State().Source());
  return options;
}

std::optional<TaskDialogText> NotMountedAgainReport(const StartResult& result) {
  if (result.notMountedAgain.empty()) return std::nullopt;
  std::vector<std::string> shown;
  // Mount points are names: shown with their control characters escaped.
  for (const std::string& failure : result.notMountedAgain) shown.push_back(EscapeControlCharacters(failure));
  return NotMountedAgain(shown);
}

std::optional<std::string> IncompleteTargetReport(const CopySession& session, const StartResult& result) {
  if (result.outcome != StartOutcome::Cancelled && result.outcome != StartOutcome::Terminated) return std::nullopt;
  const TDeviceTable& target = session.State().Target();
  if (target.IsFile && !result.targetHoldsData) return std::nullopt;
  return IncompleteTargetText(EscapeControlCharacters(EndpointPath(target)));
}

}  // namespace velkora
