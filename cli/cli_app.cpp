#include "cli/cli_app.h"

#include <filesystem>
#include <optional>

#include "cli/terminal_view.h"
#include "copy/copy_workflow.h"
#include "image/compressed_image.h"
#include "image/image_names.h"
#include "image/image_probe.h"
#include "platform/clock.h"
#include "platform/process_signals.h"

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
    "  --yes    overwrite a drive target without asking\n"
    "\n"
    "The copy log goes to standard output; progress and errors to standard error.\n"
    "Ctrl-C stops the copy after the block in progress.\n"
    "\n"
    "Exit status: 0 copy complete; 1 copy terminated or an endpoint could not be\n"
    "opened; 2 usage error; 130 copy cancelled.\n";

constexpr char kUnreadableImage[] = "Selected file cannot be open; it is either damaged or inaccessible.";
constexpr char kCompressedNotSupported[] = "Compressed images (.imgc) are not supported yet";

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

class CommandLineFrontEnd final : public CopyFrontEnd {
 public:
  explicit CommandLineFrontEnd(bool assumeYes) : assumeYes_(assumeYes) {}
  bool ConfirmOverwrite(const std::string&) override { return assumeYes_; }

 private:
  bool assumeYes_;
};

int ExitStatusOf(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::Completed: return kExitComplete;
    case CopyOutcome::Cancelled: return kExitCancelled;
    case CopyOutcome::Terminated: return kExitFailed;
  }
  return kExitFailed;
}

int Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "%s\n", message.c_str());
  return kExitFailed;
}

// What the source window leaves behind: the probed image at position 1.
std::optional<std::string> ChooseSource(const std::string& path, EndpointState& state) {
  if (IsCompressedImageName(path) && !kCompressedImagesSupported)
    return std::string("Error opening Source: ") + kCompressedNotSupported;
  TDeviceTable entry;
  int error = 0;
  if (!ProbeImageFile(path, entry, &error))
    return "Error opening Source: " + (error != 0 ? SystemMessageText(error) : std::string(kUnreadableImage));
  state.SourceTable.At(1) = entry;
  state.SourceCount = 1;
  state.SelectedSource = 1;
  return std::nullopt;
}

// What the target window leaves behind: the FILE entry with the chosen name.
std::optional<std::string> ChooseTarget(const std::string& path, EndpointState& state) {
  if (IsCompressedImageName(path) && !kCompressedImagesSupported)
    return std::string("Error opening Target: ") + kCompressedNotSupported;
  state.TargetTable.At(1) = TargetFileEntry(path);
  state.TargetCount = 1;
  state.SelectedTarget = 1;
  return std::nullopt;
}

int RunCopy(const CopyRequest& request, std::FILE* out, std::FILE* err) {
  EndpointState state;
  if (auto failure = ChooseSource(AbsolutePath(request.source), state)) return Fail(err, *failure);
  if (auto failure = ChooseTarget(AbsolutePath(request.target), state)) return Fail(err, *failure);

  TerminalView view(out, err, platform::StandardErrorIsTerminal());
  CopyLog log(view, request.debug);
  WriteLogHead(log);
  OpenEndpoints endpoints;
  if (auto failure = OpenCopyEndpoints(state, log, endpoints)) return Fail(err, failure->message);

  platform::LocalWallClock clock;
  CopyJobContext context{view, log, clock};
  CommandLineFrontEnd frontEnd(request.assumeYes);
  const std::optional<CopyOutcome> outcome = StartCopy(endpoints, state, context, frontEnd);
  if (!outcome) return Fail(err, "The target is a drive: give --yes to overwrite it.");
  return ExitStatusOf(*outcome);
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
  if (arguments.empty() || arguments[0] != "copy") return Usage(err);
  const std::optional<CopyRequest> request = ParseCopyArguments(arguments);
  if (!request) return Usage(err);
  return RunCopy(*request, out, err);
}

}  // namespace velkora::cli
