#pragma once
// One copy session: everything a copy needs from choosing its endpoints to
// releasing them. The windows and the command line each hold one and talk to
// nothing else of the engine: the session lists the drives, probes and opens
// the endpoints and owns their handles, writes the head of the log, and runs
// START as a short list of steps (confirm, lock, copy, re-read the partition
// table, release). Its drive services and clock can be replaced, which is how
// tests play drives the machine does not have.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "common/copy_view.h"
#include "common/drive_overview.h"
#include "common/endpoint_table.h"
#include "common/result.h"
#include "platform/clock.h"
#include "workflow/published_digest.h"

namespace velkora {

class DriveServices;
struct HeldMap;
struct OpenedEndpoints;
struct OpenedTarget;
namespace platform {
class FileHandle;
}

inline constexpr char kTargetIsSourceText[] = "Error opening Target: the target is the source";
// What names standard input or output on the command line.
inline constexpr char kStandardStreamName[] = "-";
// What refuses standard output as the target when the program was started
// with it closed: the image would go nowhere.
// --format names the format of standard output only: a file's name gives its own.
inline constexpr char kFormatOnlyForStandardOutputText[] =
    "--format is for a target of -: the name of a file gives its format";
inline constexpr char kClosedStandardOutputText[] = "Error opening Target: standard output is closed";

// What START needs of its front end besides the view.
class CopyFrontEnd {
 public:
  virtual ~CopyFrontEnd() = default;
  // Asked before a drive target is overwritten; the copy runs only on true.
  // The text describes the drive and what it holds (OverwriteTargetText),
  // ready to be shown: names in it are already escaped.
  virtual bool ConfirmOverwrite(const std::string& targetText) = 0;
  // The job is about to run (true) or has ended (false): Stop is enabled
  // only in between.
  virtual void CopyRunning(bool) {}
};

enum class StartOutcome { NotConfirmed, LockFailed, Completed, Cancelled, Terminated };

// What START does besides the copy.
struct StartOptions {
  // Hash what is written and, after a complete copy, read the target back
  // and compare.
  bool verify = false;
  // Not empty: the file that gets the map of the unreadable areas (GNU
  // ddrescue's mapfile), kept up to date as the copy goes: a new file, or
  // the map the session goes on from (UseMapFile).
  std::string mapPath = {};
  // Given: the source's own bytes, as read, are checked against this digest.
  std::optional<PublishedDigest> sourceDigest = {};
  // How many more times the sectors the map calls bad are read.
  int retries = 0;
};

// A stretch of the source that could not be read.
struct BadArea {
  int64_t offset = 0;
  int64_t length = 0;
};

enum class VerifyOutcome {
  NotAsked,     // not asked for, or the copy did not complete
  NothingKept,  // a discard target: nothing to read back
  Verified,     // the target reads back as written
  Failed,       // it does not, or could not be read back
  Cancelled,    // stopped while reading back
};

struct StartResult {
  StartOutcome outcome = StartOutcome::NotConfirmed;
  int64_t unreadableSectors = 0;  // written as zeros
  int64_t unreadableBytes = 0;
  // Whether the target holds anything of the source now (a cancelled copy
  // that wrote something leaves an incomplete target).
  bool targetHoldsData = false;
  VerifyOutcome verification = VerifyOutcome::NotAsked;
  // The map of unreadable areas could not be written (when one was asked for).
  bool mapLost = false;
  // What the map calls unreadable at the end, when there is a map: the
  // first areas (a badly damaged disk has millions) and how many in all.
  std::vector<BadArea> badAreas;
  int64_t badAreaCount = 0;
  // The source's bytes were read whole and their SHA-256 is not the one published.
  bool sourceNotAsPublished = false;
  // Each file system that could not be mounted again after the copy: the
  // device, the mount point and the system's reason.
  std::vector<std::string> notMountedAgain;
};

// An image file described as a source, as `velkora probe` shows it.
struct ImageDescription {
  TDeviceTable entry;
  std::string kind;      // as the kind table names it: "raw", "compressed", "zstd", ...
  std::string nameKind;  // what the name alone would say: differs when the content decided
  // For a compressed image: how much of the drive its records hold.
  std::optional<bool> complete;
  int64_t bytes = 0;
  std::optional<int64_t> damagedAt;
};

// The source's length at the opening and now, when they differ: a file that
// grew or shrank while it was copied gives an inconsistent copy.
struct SourceLengthChange {
  int64_t atOpening = 0;
  int64_t now = 0;
};

// How a session that does not run as root reaches the drives. Listing them
// needs no rights either way; opening, locking and releasing them do.
enum class DrivesWithoutRoot {
  ThroughHelper,  // velkora-helper, started through pkexec for each drive the session opens
  Refused,        // opening a drive says that drives need root or the helper
};

class CopySession {
 public:
  // The drives of the running system (through the helper when the process
  // is not root) and the local clock.
  CopySession();
  explicit CopySession(DrivesWithoutRoot withoutRoot);
  // Other drive services, and another clock when one is given.
  explicit CopySession(std::unique_ptr<DriveServices> drives, std::unique_ptr<platform::Clock> clock = nullptr);
  ~CopySession();
  CopySession(const CopySession&) = delete;
  CopySession& operator=(const CopySession&) = delete;

  // Replaces the drive services (before anything is listed or locked).
  void UseDriveServices(std::unique_ptr<DriveServices> drives);

  const EndpointState& State() const { return state_; }

  // Choosing in windows. The lists fill the tables; a fatal error (a drive
  // that answered its first question and failed another) is in the result.
  Enumeration ListSourceDrives();
  Enumeration ListTargetDrives();
  // Probes an image file and puts it in the FILE entry of the source table,
  // without selecting it. A refused file leaves the entry as it was; the
  // failure's text says why in a sentence of its own.
  Status OpenSourceImage(const std::string& path);
  // Checks that a new image file of that name can be made (making and
  // removing it) and puts the name in the FILE entry of the target table. An
  // existing file of that name, which the user agreed to replace, is kept
  // as it is and held until the copy is opened; START replaces it. A
  // failure carries the system's code, or the reason in its text.
  Status NameTargetImage(const std::string& path);
  void SelectSource(int64_t position) { state_.SelectedSource = position; }
  void SelectTarget(int64_t position) { state_.SelectedTarget = position; }

  // Choosing as the command line names its endpoints: a listed drive when
  // the path is its node (or another node of the same device), otherwise an
  // image file; "-" is standard input or output, taken where it stands and
  // refused when the program was started with it closed. Drives are listed
  // only for a path that is a device node. Standard output is written in the
  // format named (a word of FormatWords(); raw when none is); a format given
  // with any other target is refused (the command line refuses it first, as
  // a usage error). The failure's text is the whole message that refuses the
  // pair.
  Status ChooseByPath(const std::string& source, const std::string& target, const std::string& targetFormat = {});
  // Whether standard output can be written in the format that word names.
  static bool IsTargetFormat(const std::string& word);
  // Before choosing the pair: a map file that exists (ours or GNU ddrescue's)
  // is the copy to go on with; its target is then taken as it stands, never
  // emptied or made anew, and only what the map has not finished is read.
  // A file that is no map is refused. A missing file is a new map.
  Status UseMapFile(const std::string& path);
  bool ContinuesFromMap() const { return continued_ != nullptr; }
  // After choosing: opens the target image file the map goes on with, once
  // and without following any link, and checks that very file: refuses a
  // map that belongs to another pair, and a pair that cannot be gone on
  // with (a source read only in sequence, a target that is compressed, a
  // stream or missing).
  Status CheckPairToContinue();

  // An image file described as a source, without choosing it; the failure's
  // text says why it cannot be one.
  static Result<ImageDescription> DescribeImageFile(const std::string& path);
  // A path as the log shows it: made absolute.
  static std::string ShownPath(const std::string& path);

  // Opens the chosen pair and writes the head of the log and the endpoints'
  // lines. A new target image file is created; one that exists is a failure
  // and stays as it was. The failure's text is the message that ends the run.
  Status Open(CopyLog& log);
  bool IsOpen() const;
  const std::string& SourceText() const;
  const std::string& TargetText() const;

  // Everything behind START. Nothing is logged when the user does not confirm.
  StartResult Start(CopyView& view, CopyLog& log, CopyFrontEnd& frontEnd, const StartOptions& options = {});

  // What the target drive holds now, for the last look before it is overwritten.
  DriveOverview TargetContents();
  // The bytes of the source that the chosen target cannot take: 0 when it
  // fits, or when the source's size shows only at its end.
  int64_t BytesThatWillNotFit() const;
  std::optional<SourceLengthChange> ChangedSourceLength() const;

  // Closes both endpoints. A target image file made for this pair that holds
  // nothing of the source is removed again, so the same command works once
  // the cause is gone; one that got data is kept, being a partial rescue.
  // Returns whether the target is left as far as a copy wrote it: a drive,
  // or an image file that was kept.
  bool Close();

 private:
  DriveServices& Drives();
  Status ChooseSourceByPath(const std::string& source);
  Status ChooseTargetByPath(const std::string& target, const std::string& targetFormat);
  Status ChooseStandardOutputAs(const std::string& format);
  // Opening each endpoint where its place says; the failure's text is the
  // message that ends the run.
  Result<std::unique_ptr<platform::FileHandle>> OpenSource();
  OpenedTarget OpenTarget();
  Status OpenTargetToContinue(const std::string& shownMap);
  std::string TargetLineText() const;
  // Whether a target image file is kept: one that got nothing is removed.
  bool KeepOrRemoveTargetFile();

  EndpointState state_;
  DrivesWithoutRoot withoutRoot_ = DrivesWithoutRoot::ThroughHelper;
  std::unique_ptr<DriveServices> drives_;
  std::unique_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::FileHandle> probedSource_;
  std::unique_ptr<platform::FileHandle> fileToReplace_;  // the named target file the user agreed to replace
  std::unique_ptr<OpenedEndpoints> endpoints_;
  std::unique_ptr<HeldMap> continued_;  // the map gone on from, held
  std::string continuedMapPath_;
  std::unique_ptr<platform::FileHandle> continuedTarget_;  // the image file it goes on with
};

// The blank line, the product line and another blank line.
void WriteLogHead(CopyLog& log);

}  // namespace velkora
