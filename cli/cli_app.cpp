#include "cli/cli_app.h"

#include <filesystem>
#include <optional>

#include "cli/drive_commands.h"
#include "cli/terminal_view.h"
#include "devices/volume_lock.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "workflow/copy_workflow.h"
#include "workflow/endpoint_choice.h"

namespace velkora::cli {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  velkora copy [--debug] [--yes] SOURCE TARGET\n"
    "  velkora list [--json]\n"
    "  velkora --help\n"
    "\n"
    "Copies SOURCE onto TARGET sector by sector, from the first byte to the last.\n"
    "  SOURCE   a drive that velkora list shows (/dev/sdb), or an existing raw\n"
    "           image file\n"
    "  TARGET   a drive that velkora list shows, a new raw image file (a file that\n"
    "           exists is refused), or a file named null.img to read the source\n"
    "           without writing anything\n"
    "  --debug  add the block sizes and other detail to the copy log\n"
    "  --yes    overwrite a drive target without asking on the terminal\n"
    "\n"
    "Lists the drives with their numbers, paths, bus, model, firmware, serial\n"
    "number, size in sectors and capacity; --json as an array of objects.\n"
    "\n"
    "The copy log goes to standard output; progress and errors to standard error.\n"
    "Ctrl-C stops the copy after the block in progress.\n"
    "\n"
    "Exit status: 0 copy complete; 1 copy terminated or an endpoint could not be\n"
    "opened; 2 usage error; 130 copy cancelled.\n";

struct CopyRequest {
  bool debug = false;
  bool assumeYes = false;
  std::string source;
  std::string target;
};

// Options may stand anywhere after "copy"; "--" ends them.
std::optional<CopyRequest> ParseCopyArguments(const std::vector<std::string>& arguments) {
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
      return std::nullopt;
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.size() != 2) return std::nullopt;
  request.source = paths[0];
  request.target = paths[1];
  return request;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

int ExitStatusOf(StartOutcome outcome) {
  switch (outcome) {
    case StartOutcome::Completed: return kExitComplete;
    case StartOutcome::Cancelled: return kExitCancelled;
    case StartOutcome::NotConfirmed:
    case StartOutcome::LockFailed:
    case StartOutcome::Terminated: return kExitFailed;
  }
  return kExitFailed;
}

int Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s\n", message.c_str());
  return kExitFailed;
}

int RunCopy(const CopyRequest& request, std::FILE* out, std::FILE* err) {
  EndpointState state;
  DriveCatalog& catalog = SystemDriveCatalog();
  if (auto refusal = ChooseEndpoints(AbsolutePath(request.source), AbsolutePath(request.target), state, catalog))
    return Fail(err, *refusal);
  // Only a person may say yes to overwriting a drive: without a terminal to
  // ask on, nothing starts unless --yes said it.
  std::unique_ptr<platform::ControllingTerminal> terminal;
  if (!state.Target().IsFile && !request.assumeYes) {
    terminal = platform::ControllingTerminal::Open();
    if (!terminal) return Fail(err, "The target is a drive: run velkora on a terminal to confirm, or give --yes.");
  }

  TerminalView view(out, err, platform::StandardErrorIsTerminal());
  CopyLog log(view, request.debug);
  WriteLogHead(log);
  EndpointsOpening opening = OpenCopyEndpoints(state, log);
  if (!opening.Opened()) return Fail(err, opening.failure);

  platform::LocalWallClock clock;
  CopyJobContext context{view, log, clock};
  DriveConfirmation frontEnd(request.assumeYes, std::move(terminal), state);
  SystemDrives drives(catalog);
  const StartOutcome outcome = StartCopy(opening.endpoints, state, context, frontEnd, drives);
  if (outcome == StartOutcome::NotConfirmed) return Fail(err, "Nothing was copied: the overwrite was not confirmed.");
  return ExitStatusOf(outcome);
}

int Usage(std::FILE* err) {
  std::fputs(kUsage, err);
  return kExitUsage;
}

}  // namespace

int RunVelkora(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(kUsage, out);
    return kExitComplete;
  }
  if (!arguments.empty() && arguments[0] == "list") {
    if (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == "--json"))
      return RunList(arguments.size() == 2, out, err);
    return Usage(err);
  }
  if (arguments.empty() || arguments[0] != "copy") return Usage(err);
  const std::optional<CopyRequest> request = ParseCopyArguments(arguments);
  if (!request) return Usage(err);
  return RunCopy(*request, out, err);
}

}  // namespace velkora::cli
