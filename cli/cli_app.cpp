#include "cli/cli_app.h"

#include <optional>
#include <variant>

#include "cli/terminal_view.h"
#include "devices/drive_services.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "workflow/copy_workflow.h"
#include "workflow/endpoint_choice.h"

namespace velkora::cli {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  velkora copy [--debug] [--yes] SOURCE TARGET\n"
    "  velkora --help\n"
    "\n"
    "Copies SOURCE onto TARGET sector by sector, from the first byte to the last.\n"
    "  SOURCE   an existing raw image file\n"
    "  TARGET   a new raw image file (a file that exists is refused), or a file\n"
    "           named null.img to read the source without writing anything\n"
    "  --debug  add the block sizes and other detail to the copy log\n"
    "  --yes    overwrite a drive target without asking (for drive targets)\n"
    "\n"
    "The copy log goes to standard output; progress and errors to standard error.\n"
    "Ctrl-C stops the copy after the block in progress.\n"
    "\n"
    "Exit status: 0 copy complete; 1 copy terminated, an endpoint could not be\n"
    "opened or the log could not be written; 2 usage error; 3 copy complete but\n"
    "unreadable sectors were written as zeros; 130 copy cancelled.\n";

struct CopyRequest {
  bool debug = false;
  bool assumeYes = false;
  std::string source;
  std::string target;
};

// A request, or what was wrong with the arguments.
using ParsedCopy = std::variant<CopyRequest, std::string>;

// Options may stand anywhere after "copy"; "--" ends them.
ParsedCopy ParseCopyArguments(const std::vector<std::string>& arguments) {
  CopyRequest request;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--debug") {
      request.debug = true;
    } else if (!optionsEnded && argument == "--yes") {
      request.assumeYes = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      return "unknown option " + argument;
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.size() < 2) return std::string(paths.empty() ? "SOURCE and TARGET are missing" : "TARGET is missing");
  if (paths.size() > 2) return "one SOURCE and one TARGET expected, not " + std::to_string(paths.size()) + " names";
  request.source = paths[0];
  request.target = paths[1];
  return request;
}

class CommandLineFrontEnd final : public CopyFrontEnd {
 public:
  explicit CommandLineFrontEnd(bool assumeYes) : assumeYes_(assumeYes) {}
  bool ConfirmOverwrite(const std::string&) override { return assumeYes_; }

 private:
  bool assumeYes_;
};

int ExitStatusOf(const StartResult& result) {
  switch (result.outcome) {
    case StartOutcome::Completed: return result.unreadableBytes > 0 ? kExitSalvaged : kExitComplete;
    case StartOutcome::Cancelled: return kExitCancelled;
    case StartOutcome::NotConfirmed:
    case StartOutcome::LockFailed:
    case StartOutcome::Terminated: return kExitFailed;
  }
  return kExitFailed;
}

// Messages may carry names; their control characters are shown escaped.
void Say(std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s\n", EscapeControlCharacters(message).c_str());
}

int Fail(std::FILE* err, const std::string& message) {
  Say(err, message);
  return kExitFailed;
}

// What the log does not say but a script must know: sectors lost, a target
// left incomplete, a source that changed under the copy, a log that was lost.
int ReportAfterCopy(const StartResult& result, OpenEndpoints& endpoints, const EndpointState& state,
                    const TerminalView& view, std::FILE* err) {
  const TDeviceTable& target = state.Target();
  int status = ExitStatusOf(result);
  if (status == kExitSalvaged)
    Say(err, "velkora: " + FormatThousands(result.unreadableSectors) + " unreadable sectors (" +
                 FormatThousands(result.unreadableBytes) + " bytes) were written as zeros");
  if (result.outcome == StartOutcome::Terminated || result.outcome == StartOutcome::Cancelled)
    Say(err, "velkora: " + (target.IsFile ? target.FilePath : target.DevicePath) +
                 " is incomplete: it holds only what was copied before the copy ended");
  if (const std::optional<int64_t> length = ChangedSourceLength(endpoints)) {
    Say(err, "velkora: the source changed size during the copy (" + std::to_string(endpoints.sourceLengthAtOpen) +
                 " bytes at the start, " + std::to_string(*length) + " at the end): the copy is not consistent");
    if (status == kExitComplete || status == kExitSalvaged) status = kExitFailed;
  }
  if (view.LogLost() && (status == kExitComplete || status == kExitSalvaged)) status = kExitFailed;
  return status;
}

int RunCopy(const CopyRequest& request, std::FILE* out, std::FILE* err) {
  EndpointState state;
  if (auto refusal = ChooseSourceImage(request.source, state)) return Fail(err, *refusal);
  if (auto refusal = ChooseTargetImage(request.target, state)) return Fail(err, *refusal);

  TerminalView view(out, err, platform::StandardErrorIsTerminal());
  CopyLog log(view, request.debug);
  WriteLogHead(log);
  EndpointsOpening opening = OpenCopyEndpoints(state, log);
  if (!opening.Opened()) return Fail(err, opening.failure);

  platform::LocalWallClock clock;
  CopyJobContext context{view, log, clock};
  CommandLineFrontEnd frontEnd(request.assumeYes);
  ImageFilesOnly drives;
  const StartResult result = StartCopy(opening.endpoints, state, context, frontEnd, drives);
  if (result.outcome == StartOutcome::NotConfirmed)
    return Fail(err, "The target is a drive: give --yes to overwrite it.");
  return ReportAfterCopy(result, opening.endpoints, state, view, err);
}

int Usage(std::FILE* err, const std::string& problem) {
  if (!problem.empty()) Say(err, "velkora: " + problem);
  std::fputs(kUsage, err);
  return kExitUsage;
}

}  // namespace

int RunVelkora(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(kUsage, out);
    return kExitComplete;
  }
  if (arguments.empty()) return Usage(err, "");
  if (arguments[0] != "copy") return Usage(err, "unknown command " + arguments[0]);
  const ParsedCopy parsed = ParseCopyArguments(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) return Usage(err, *problem);
  return RunCopy(std::get<CopyRequest>(parsed), out, err);
}

}  // namespace velkora::cli
