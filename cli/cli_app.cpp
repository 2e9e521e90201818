#include "cli/cli_app.h"

#include <optional>
#include <variant>

#include "cli/arguments.h"
#include "cli/drive_commands.h"
#include "cli/entry_output.h"
#include "cli/terminal_view.h"
#include "platform/controlling_terminal.h"
#include "platform/errors.h"
#include "platform/process_signals.h"
#include "platform/system_texts.h"
#include "platform/terminal.h"
#include "workflow/copy_session.h"
#include "workflow/image_kind_texts.h"
#include "workflow/product_texts.h"

namespace velkora::cli {
namespace {

constexpr char kUsageTemplate[] =
    "Usage:\n"
    "  velkora copy [--debug] [--yes] [--allow-smaller] [--verify] [--map FILE]\n"
    "               [--retries N] [--sha256 DIGEST|FILE] [--format FORMAT]\n"
    "               SOURCE TARGET\n"
    "  velkora probe [--json] FILE\n"
    "  velkora list [--json]\n"
    "  velkora --help\n"
    "  velkora --version\n"
    "\n"
    "copy: copies SOURCE onto TARGET sector by sector, from the first byte to the last.\n"
    "  SOURCE   a drive that velkora list shows (DRIVE), an existing image file,\n"
    "           or - for standard input; its kind by its first bytes (a compressed\n"
    "           image, or a @CONTAINERS@ container, decoded as it is\n"
    "           copied), else by its name (.imgc: compressed), else raw\n"
    "  TARGET   a drive that velkora list shows, or a new image file (a file that\n"
    "           exists is refused), written as its name ends: .imgc compressed,\n"
    "           @SUFFIXES@ in that container, raw otherwise; - for standard\n"
    "           output in the --format given; or a file named null.img or\n"
    "           null.imgc to read (and for null.imgc compress) the source without\n"
    "           writing anything\n"
    "  --debug  add the block sizes and other detail to the copy log (any case)\n"
    "  --yes    overwrite a drive target without asking on the terminal; a drive\n"
    "           smaller than a source of known size is then refused\n"
    "  --allow-smaller  with --yes, copy onto a smaller drive what fits\n"
    "  --verify read the target back after the copy and compare it (SHA-256)\n"
    "           with what was written\n"
    "  --map FILE  keep the areas read and unreadable in FILE, a GNU ddrescue\n"
    "           mapfile, up to date as the copy goes. When FILE exists (ours or\n"
    "           ddrescue's), the copy it describes goes on: TARGET, a raw image\n"
    "           or a drive, is taken as it stands and only what the map has not\n"
    "           finished is read; a map of another pair is refused\n"
    "  --retries N  with --map, read the sectors the map calls bad N more times\n"
    "           (default 0)\n"
    "  --sha256 DIGEST|FILE  check the source's own bytes as read (a download\n"
    "           as published, not what it decodes to) against 64 hex digits or\n"
    "           the line for the source's name in a sha256sum checksum file\n"
    "  --format FORMAT  how standard output is written: @DEFAULT_FORMAT@ (the default),\n"
    "           @OTHER_FORMATS@\n"
    "\n"
    "probe: describes FILE as a copy source: bus, model, firmware, serial number,\n"
    "LBA and capacity as the source list shows them, then sector size, size,\n"
    "kind and version. --json prints one JSON object instead.\n"
    "\n"
    "list: the drives with their numbers, paths, bus, model, firmware, serial\n"
    "number, size in sectors and capacity; --json as an array of objects.\n"
    "\n"
    "The copy log goes to standard output; progress (bytes done, speed, time\n"
    "left) and errors to standard error. Ctrl-C stops the copy after the block in\n"
    "progress, or the verification.\n"
    "\n"
    "Exit status: 0 copy complete or file probed; 1 copy terminated, an endpoint\n"
    "could not be opened or was refused (a smaller drive under --yes), the file\n"
    "cannot be a source, the log could not be written or the map could not be\n"
    "kept; 2 usage error; 3 copy complete but unreadable sectors were written\n"
    "as zeros; 4 copy complete but the target does not read back as written\n"
    "or the source's SHA-256 is not the one given;\n"
    "130 copy or verification cancelled.\n";

// Lines that a list of kinds makes wider than this give their last words to
// the next line: the width of the usage's options.
constexpr size_t kUsageWidth = 79;

// Puts text in place of the token. A line that grows too wide gives its last
// words to the front of the next line when that one goes on the same
// paragraph (indented alike), else to a new line so indented; and so on down.
void Fill(std::string& usage, const std::string& token, const std::string& text) {
  const size_t at = usage.find(token);
  usage.replace(at, token.size(), text);
  for (size_t start = usage.rfind('\n', at) + 1;;) {
    const size_t end = usage.find('\n', start);
    if (end - start <= kUsageWidth) return;
    const std::string indent(usage.find_first_not_of(' ', start) - start, ' ');
    const size_t cut = usage.rfind(' ', start + kUsageWidth);
    if (cut <= start + indent.size()) return;  // a word wider than the line stays as it is
    const std::string carried = usage.substr(cut + 1, end - cut - 1);
    const size_t next = end + 1;
    if (usage.compare(next, indent.size(), indent) == 0 && usage[next + indent.size()] != ' ')
      usage.replace(cut, next + indent.size() - cut, "\n" + indent + carried + " ");
    else
      usage.replace(cut, end - cut, "\n" + indent + carried);
    start = cut + 1;
  }
}

// The usage with the kinds of the kind table and this system's way of
// naming a drive.
std::string UsageText() {
  std::string usage = kUsageTemplate;
  const std::vector<std::string> formats = FormatWords();
  Fill(usage, "@CONTAINERS@", ListText(ReadContainerNames()));
  Fill(usage, "@SUFFIXES@", ListText(WrittenContainerSuffixes()));
  Fill(usage, "@DEFAULT_FORMAT@", formats.front());
  Fill(usage, "@OTHER_FORMATS@", ListText({formats.begin() + 1, formats.end()}));
  usage.replace(usage.find("DRIVE"), 5, platform::ExampleDrivePath());
  return usage;
}

int CompletedStatusOf(const StartResult& result) {
  if (result.verification == VerifyOutcome::Failed || result.sourceNotAsPublished) return kExitNotVerified;
  if (result.verification == VerifyOutcome::Cancelled) return kExitCancelled;
  if (result.mapLost) return kExitFailed;
  return result.unreadableBytes > 0 ? kExitSalvaged : kExitComplete;
}

int ExitStatusOf(const StartResult& result) {
  switch (result.outcome) {
    case StartOutcome::Completed: return CompletedStatusOf(result);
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

// The words of an endpoint that could not be opened stay as the windows show
// them; the path they are about, which a script's user needs, goes on a line
// of its own before them.
int Fail(std::FILE* err, const Failure& failure) {
  if (!failure.path.empty()) Say(err, "velkora: " + CopySession::ShownPath(failure.path));
  return Fail(err, failure.text);
}

int Usage(std::FILE* err, const std::string& problem) {
  if (!problem.empty()) Say(err, "velkora: " + problem);
  std::fputs(UsageText().c_str(), err);
  return kExitUsage;
}

// The areas the map calls unreadable, where a user would look for them next;
// a disk with millions of them has its map for the whole list.
void ListBadAreas(const StartResult& result, std::FILE* err) {
  if (result.badAreas.empty()) return;
  Say(err, "velkora: unreadable areas (offset, length in bytes):");
  for (const BadArea& area : result.badAreas)
    Say(err, "  " + FormatThousands(area.offset) + "  " + FormatThousands(area.length));
  const auto listed = static_cast<int64_t>(result.badAreas.size());
  if (listed < result.badAreaCount)
    Say(err, "  and " + FormatThousands(result.badAreaCount - listed) + " more: the map file lists them all");
}

// What the log does not say but a script must know: sectors lost, a target
// left incomplete, a source that changed under the copy, a file system left
// unmounted, a log that was lost.
int ReportAfterCopy(const StartResult& result, CopySession& session, const TerminalView& view, bool withMap,
                    std::FILE* err) {
  int status = ExitStatusOf(result);
  if (result.unreadableBytes > 0 && result.outcome == StartOutcome::Completed)
    Say(err, "velkora: " + FormatThousands(result.unreadableSectors) + " unreadable sectors (" +
                 FormatThousands(result.unreadableBytes) + " bytes) were written as zeros");
  ListBadAreas(result, err);
  const std::optional<SourceLengthChange> change = session.ChangedSourceLength();
  const bool targetKept = session.Close();
  if ((result.outcome == StartOutcome::Terminated || result.outcome == StartOutcome::Cancelled) && targetKept)
    Say(err, "velkora: " + IncompleteTargetText(EndpointPath(session.State().Target())) +
                 (withMap && !result.mapLost ? "; the same command goes on from the map" : ""));
  if (change) {
    Say(err, "velkora: the source changed size during the copy (" + std::to_string(change->atOpening) +
                 " bytes at the start, " + std::to_string(change->now) + " at the end): the copy is not consistent");
    if (status == kExitComplete || status == kExitSalvaged) status = kExitFailed;
  }
  if (result.mapLost) Say(err, "velkora: the map file could not be kept up to date: it is not to be trusted");
  // The copy itself is not the worse for it: the status stays as it was.
  for (const std::string& failure : result.notMountedAgain) Say(err, "velkora: " + failure);
  if (view.LogLost() && (status == kExitComplete || status == kExitSalvaged)) status = kExitFailed;
  return status;
}

// Without root, drives are opened through the helper only where pkexec can
// ask for the rights to start it: on the terminal velkora runs on.
DrivesWithoutRoot DriveRightsWithoutRoot() {
  return platform::ControllingTerminal::Open() ? DrivesWithoutRoot::ThroughHelper : DrivesWithoutRoot::Refused;
}

// Verifying reads the target back: a pipe or a discard target keeps nothing
// to read.
std::optional<std::string> VerifyRefusal(const CopyRequest& request, const CopySession& session) {
  if (!request.verify) return std::nullopt;
  if (session.State().TargetPlace() == EndpointPlace::Stream)
    return "--verify needs a target it can read back, not standard output";
  if (session.State().Target().Kind == ImageKind::Discard)
    return "--verify needs a target it can read back, not a discard target";
  return std::nullopt;
}

// A yes given in advance cannot have seen that the drive is too small: the
// copy would end with a write error at the drive's end, half written. Only
// --allow-smaller says that what fits is wanted. Refused before the drive is
// opened, so nothing is unmounted or written.
std::optional<std::string> SmallerDriveRefusal(const CopyRequest& request, const CopySession& session) {
  if (session.State().Target().IsFile || !request.assumeYes || request.allowSmaller) return std::nullopt;
  const int64_t missing = session.BytesThatWillNotFit();
  if (missing == 0) return std::nullopt;
  return NotFittingText(missing) + " Nothing was written: give --allow-smaller to copy what fits.";
}

// A stop that came while the source was awaited (a pipe that had given
// nothing yet) cancels a copy that had not begun: its log says so as any
// cancelled copy's does.
int CancelBeforeTheCopy(bool logToStandardError, std::FILE* out, std::FILE* err) {
  TerminalView view(logToStandardError ? err : out, err, false);
  CopyLog log(view);
  log.AddLogLine("Operation cancelled at offset 0    LBA 0");
  view.ClearStopRequest();
  return kExitCancelled;
}

int RunCopy(const CopyRequest& request, std::FILE* out, std::FILE* err) {
  CopySession session(DriveRightsWithoutRoot());
  if (!request.mapPath.empty())
    if (Status used = session.UseMapFile(request.mapPath); !used) return Fail(err, used.Error().text);
  if (Status chosen = session.ChooseByPath(request.source, request.target, request.format); !chosen) {
    if (chosen.Error().code == platform::kErrorStopped && platform::StopSignalReceived())
      return CancelBeforeTheCopy(request.target == kStandardStreamName, out, err);
    return Fail(err, chosen.Error());
  }
  if (const std::optional<std::string> refusal = VerifyRefusal(request, session)) return Usage(err, *refusal);
  std::optional<PublishedDigest> published;
  if (!request.sha256.empty()) {
    Result<PublishedDigest> read = ReadPublishedDigest(request.sha256, request.source);
    if (!read && read.Error().code == platform::kErrorStopped) {
      Say(err, "velkora: " + read.Error().text + ". Nothing was written.");
      return kExitCancelled;
    }
    if (!read) return Fail(err, "velkora: " + read.Error().text + ". Nothing was written.");
    published = read.Value();
  }
  if (Status paired = session.CheckPairToContinue(); !paired) return Fail(err, paired.Error().text);
  if (const std::optional<std::string> refusal = SmallerDriveRefusal(request, session)) return Fail(err, *refusal);
  // Only a person may say yes to overwriting a drive: without a terminal to
  // ask on, nothing starts unless --yes said it.
  std::unique_ptr<platform::ControllingTerminal> terminal;
  if (!session.State().Target().IsFile && !request.assumeYes) {
    terminal = platform::ControllingTerminal::Open();
    if (!terminal) return Fail(err, "The target is a drive: run velkora on a terminal to confirm, or give --yes.");
  }

  // Standard output carries the image: the log then goes to standard error.
  const bool imageOnStandardOutput = session.State().TargetPlace() == EndpointPlace::Stream;
  TerminalView view(imageOnStandardOutput ? err : out, err, platform::StandardErrorIsTerminal());
  CopyLog log(view, request.debug);
  if (Status opened = session.Open(log); !opened) return Fail(err, opened.Error());

  DriveConfirmation frontEnd(request.assumeYes, std::move(terminal));
  const StartResult result =
      session.Start(view, log, frontEnd, {request.verify, request.mapPath, published, request.retries});
  if (result.outcome == StartOutcome::NotConfirmed) {
    session.Close();
    if (!view.StopRequested()) return Fail(err, "Nothing was copied: the overwrite was not confirmed.");
    Say(err, "Nothing was copied: stopped at the question.");
    return kExitCancelled;
  }
  return ReportAfterCopy(result, session, view, !request.mapPath.empty(), err);
}

int RunProbe(const ProbeRequest& request, std::FILE* out, std::FILE* err) {
  const Result<ImageDescription> described = CopySession::DescribeImageFile(request.path);
  if (!described) return Fail(err, described.Error().text);
  PrintImageEntry(out, CopySession::ShownPath(request.path), *described, request.json);
  return kExitComplete;
}

}  // namespace

int RunVelkora(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(UsageText().c_str(), out);
    return kExitComplete;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::fputs(VersionText("velkora").c_str(), out);
    return kExitComplete;
  }
  if (arguments.empty()) return Usage(err, "");
  if (arguments[0] == "probe") {
    const Parsed<ProbeRequest> parsed = ParseProbeArguments(arguments);
    if (const auto* problem = std::get_if<std::string>(&parsed)) return Usage(err, *problem);
    return RunProbe(std::get<ProbeRequest>(parsed), out, err);
  }
  if (arguments[0] == "list") {
    const Parsed<ListRequest> parsed = ParseListArguments(arguments);
    if (const auto* problem = std::get_if<std::string>(&parsed)) return Usage(err, *problem);
    return RunList(std::get<ListRequest>(parsed).json, out, err);
  }
  if (arguments[0] != "copy") return Usage(err, "unknown command " + arguments[0]);
  const Parsed<CopyRequest> parsed = ParseCopyArguments(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) return Usage(err, *problem);
  const CopyRequest& request = std::get<CopyRequest>(parsed);
  if (!request.format.empty() && !CopySession::IsTargetFormat(request.format))
    return Usage(err, UnknownFormatText(request.format));
  if (!request.format.empty() && request.target != kStandardStreamName)
    return Usage(err, kFormatOnlyForStandardOutputText);
  return RunCopy(request, out, err);
}

}  // namespace velkora::cli
