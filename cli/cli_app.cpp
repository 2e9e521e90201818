#include "cli/cli_app.h"

#include <filesystem>
#include <optional>

#include "cli/terminal_view.h"
#include "devices/device_text.h"
#include "devices/drive_services.h"
#include "image/image_probe.h"
#include "platform/clock.h"
#include "platform/locale_text.h"
#include "platform/terminal.h"
#include "workflow/copy_workflow.h"
#include "workflow/endpoint_choice.h"

namespace velkora::cli {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  velkora copy [--debug] [--yes] SOURCE TARGET\n"
    "  velkora probe [--json] FILE\n"
    "  velkora --help\n"
    "\n"
    "copy: copies SOURCE onto TARGET sector by sector, from the first byte to the last.\n"
    "  SOURCE   an existing image file: compressed if its name ends in .imgc (in any\n"
    "           case), raw otherwise\n"
    "  TARGET   a new image file (a file that exists is refused), written compressed\n"
    "           if its name ends in .imgc, raw otherwise; or a file named null.img or\n"
    "           null.imgc to read (and for null.imgc compress) the source without\n"
    "           writing anything\n"
    "  --debug  add the block sizes and other detail to the copy log (any case)\n"
    "  --yes    overwrite a drive target without asking\n"
    "\n"
    "probe: describes FILE as a copy source: bus, model, firmware, serial number,\n"
    "LBA and capacity as the source list shows them, then sector size, size,\n"
    "kind and version. --json prints one JSON object instead.\n"
    "\n"
    "The copy log goes to standard output; progress and errors to standard error.\n"
    "Ctrl-C stops the copy after the block in progress.\n"
    "\n"
    "Exit status: 0 copy complete or file probed; 1 copy terminated, an endpoint\n"
    "could not be opened or the file cannot be a source; 2 usage error; 130 copy\n"
    "cancelled.\n";

struct CopyRequest {
  bool debug = false;
  bool assumeYes = false;
  std::string source;
  std::string target;
};

struct ProbeRequest {
  bool json = false;
  std::string path;
};

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The arguments after the command word: options may stand anywhere, "--"
// ends them. Each option found is handed to takeOption, which says whether
// it knows it; paths come back in order. Nothing on an unknown option.
template <typename TakeOption>
std::optional<std::vector<std::string>> SplitArguments(const std::vector<std::string>& arguments,
                                                       TakeOption takeOption) {
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      if (!takeOption(argument)) return std::nullopt;
    } else {
      paths.push_back(argument);
    }
  }
  return paths;
}

std::optional<CopyRequest> ParseCopyArguments(const std::vector<std::string>& arguments) {
  CopyRequest request;
  const auto paths = SplitArguments(arguments, [&](const std::string& option) {
    // The debug switch has always been taken in any case; the others are exact.
    if (AsciiLower(option) == "--debug") return request.debug = true;
    if (option == "--yes") return request.assumeYes = true;
    return false;
  });
  if (!paths || paths->size() != 2) return std::nullopt;
  request.source = (*paths)[0];
  request.target = (*paths)[1];
  return request;
}

std::optional<ProbeRequest> ParseProbeArguments(const std::vector<std::string>& arguments) {
  ProbeRequest request;
  const auto paths =
      SplitArguments(arguments, [&](const std::string& option) { return option == "--json" && (request.json = true); });
  if (!paths || paths->size() != 1) return std::nullopt;
  request.path = (*paths)[0];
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
  if (auto refusal = ChooseSourceImage(AbsolutePath(request.source), state)) return Fail(err, *refusal);
  ChooseTargetImage(AbsolutePath(request.target), state);

  TerminalView view(out, err, platform::StandardErrorIsTerminal());
  CopyLog log(view, request.debug);
  WriteLogHead(log);
  EndpointsOpening opening = OpenCopyEndpoints(state, log);
  if (!opening.Opened()) return Fail(err, opening.failure);

  platform::LocalWallClock clock;
  CopyJobContext context{view, log, clock};
  CommandLineFrontEnd frontEnd(request.assumeYes);
  ImageFilesOnly drives;
  const StartOutcome outcome = StartCopy(opening.endpoints, state, context, frontEnd, drives);
  if (outcome == StartOutcome::NotConfirmed) return Fail(err, "The target is a drive: give --yes to overwrite it.");
  return ExitStatusOf(outcome);
}

// A JSON string: quotes, backslashes and control characters escaped. The
// text is made valid UTF-8 first (a file name need not be).
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : platform::TextFromEightBit(text)) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

void PrintEntry(std::FILE* out, const TDeviceTable& entry, bool json) {
  const SourceRow row = SourceRowOf(entry);
  const TIdentifyDeviceData& id = entry.IdentifyData;
  const char* kind = entry.IsCompressed ? "compressed" : "raw";
  if (json) {
    std::fprintf(out,
                 "{\"path\":%s,\"bus\":%s,\"model\":%s,\"firmware\":%s,\"serialNumber\":%s,\"lba\":%lld,"
                 "\"capacity\":%s,\"sectorSize\":%lld,\"fileSize\":%lld,\"kind\":\"%s\",\"version\":%s}\n",
                 JsonString(entry.FilePath).c_str(), JsonString(row.bus).c_str(), JsonString(row.model).c_str(),
                 JsonString(row.firmware).c_str(), JsonString(row.serialNumber).c_str(), static_cast<long long>(id.LBA),
                 JsonString(row.capacity).c_str(), static_cast<long long>(id.SectorSize),
                 static_cast<long long>(entry.FileSize), kind, JsonString(entry.FileVersion).c_str());
    return;
  }
  const std::pair<const char*, std::string> lines[] = {
      {"PATH", entry.FilePath},
      {"BUS", row.bus},
      {"MODEL", row.model},
      {"FIRMWARE", row.firmware},
      {"SERIAL NUMBER", row.serialNumber},
      {"LBA", row.lba},
      {"CAPACITY", row.capacity},
      {"SECTOR SIZE", FormatThousands(id.SectorSize)},
      {"FILE SIZE", FormatThousands(entry.FileSize)},
      {"KIND", kind},
      {"VERSION", entry.FileVersion},
  };
  for (const auto& [label, value] : lines) std::fprintf(out, "%-15s%s\n", label, value.c_str());
}

int RunProbe(const ProbeRequest& request, std::FILE* out, std::FILE* err) {
  TDeviceTable entry;
  if (!ProbeImageFile(AbsolutePath(request.path), entry)) return Fail(err, kUnreadableImageText);
  PrintEntry(out, entry, request.json);
  return kExitComplete;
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
  if (arguments.empty()) return Usage(err);
  if (arguments[0] == "probe") {
    const std::optional<ProbeRequest> request = ParseProbeArguments(arguments);
    return request ? RunProbe(*request, out, err) : Usage(err);
  }
  if (arguments[0] != "copy") return Usage(err);
  const std::optional<CopyRequest> request = ParseCopyArguments(arguments);
  return request ? RunCopy(*request, out, err) : Usage(err);
}

}  // namespace velkora::cli
