#include "devices/helper_drives.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>

#include "devices/drive_contents.h"
#include "devices/drive_enumeration.h"
#include "platform/block_probe.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace velkora {
namespace {

// What pkexec's exit status says when it did not start the helper.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

constexpr char kHelperName[] = "velkora-helper";

struct QuietLines final : DriveLog {
  void Detail(std::string_view) override {}
  void Untimed(std::string_view) override {}
};

HelperAccess HelperAccessOf(platform::Access access) {
  return access == platform::Access::Read ? HelperAccess::Read : HelperAccess::ReadWrite;
}

uint32_t DetailFlag(const CopyLog& log) { return log.Debug() ? kHelperSendDetail : 0; }

Failure OtherMedium(const TDeviceTable& drive) { return {ENODEV, drive.DevicePath + ": " + kOtherMediumText}; }

// pkexec's own words when no agent can ask for the password: none runs in
// the session, and without a terminal pkexec cannot ask on one itself.
bool SaysNoAgent(const std::string& said) {
  return said.find("No authentication agent found") != std::string::npos ||
         said.find("Error creating textual authentication agent") != std::string::npos;
}

// Its lines as one: a failed password comes before pkexec's verdict.
std::string OneLine(const std::string& text) {
  std::string line;
  std::istringstream lines(text);
  for (std::string part; std::getline(lines, part);)
    if (!part.empty()) line += (line.empty() ? "" : "; ") + part;
  return line;
}

std::string WhyNotStarted(const std::string& devicePath, int status, const std::string& said) {
  if (status == kPkexecDismissed) return devicePath + ": the authentication for " + kHelperName + " was dismissed";
  if (status == kPkexecNotAuthorized && SaysNoAgent(said))
    return devicePath +
           ": no authentication agent is running to ask for the administrator's password: run Velkorandimastrix "
           "from a desktop session (its agent asks) or velkora on a terminal (pkexec asks there), or run either as "
           "root";
  if (status == kPkexecNotAuthorized)
    return devicePath + ": pkexec did not start " + kHelperName + ": " +
           (said.empty() ? std::string("not authorized") : OneLine(said));
  return devicePath + ": " + kHelperName + " ended before it served the drive (exit status " + std::to_string(status) +
         ")";
}

// pkexec says little; more than this is not its reason.
constexpr size_t kSaidLimit = 4096;

}  // namespace

// One running helper and the drive it serves. Closing its socket ends it:
// it releases what it holds, and this waits for that.
class HelperDrives::Helper {
 public:
  struct Answer {
    std::vector<std::string> notMountedAgain;
    platform::OwnedDescriptor descriptor;
  };

  Helper(StartedHelper started, CatalogDisk disk)
      : socket_(std::move(started.socket)), pid_(started.pid), said_(std::move(started.said)), disk_(std::move(disk)) {}
  ~Helper() {
    socket_.Close();
    if (pid_ >= 0) platform::WaitForProgram(pid_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  const CatalogDisk& Disk() const { return disk_; }
  std::string Path() const { return DrivePath(disk_.name); }
  bool Holds() const { return holds_; }
  bool Locked() const { return locked_; }
  // The copy wrote to the drive since it was locked.
  bool Overwritten() const { return overwritten_; }
  void MarkOverwritten() { overwritten_ = locked_; }

  // The helper's first word: Ready, or why it will not serve the drive.
  Status AwaitReady() {
    HelperReply reply;
    platform::Received received = ReceiveReply(reply);
    if (received.arrival == platform::Arrival::Closed) {
      const int status = pid_ >= 0 ? platform::WaitForProgram(std::exchange(pid_, -1)) : -1;
      // It has ended: everything it said is in the pipe.
      const std::string said = said_ ? platform::ReadWaiting(said_, kSaidLimit) : std::string();
      return End(Failure{EACCES, WhyNotStarted(Path(), status, said)});
    }
    if (received.arrival != platform::Arrival::Message || !IsWellFormed(reply)) return OutOfTurn();
    if (reply.kind == static_cast<uint16_t>(HelperReplyKind::Refused)) return End(Failure{reply.error, TextOf(reply)});
    if (reply.kind != static_cast<uint16_t>(HelperReplyKind::Ready)) return OutOfTurn();
    return {};
  }

  // Sends one request and reads its answer to the end: the lines go to the
  // log, the rest into `answer`.
  Status Ask(HelperRequestKind kind, HelperAccess access, uint32_t flags, DriveLog& log, Answer& answer) {
    if (ended_) return *ended_;
    const HelperRequest request = MakeHelperRequest(kind, disk_.device, access, flags);
    if (socket_.Send(&request, sizeof request) != 0)
      return End(Failure{EPIPE, Path() + ": " + kHelperName + " ended unexpectedly"});
    for (;;) {
      HelperReply reply;
      platform::Received received = ReceiveReply(reply);
      if (received.arrival == platform::Arrival::Closed)
        return End(Failure{EPIPE, Path() + ": " + kHelperName + " ended unexpectedly"});
      if (received.arrival != platform::Arrival::Message || !IsWellFormed(reply)) return OutOfTurn();
      const std::string text = TextOf(reply);
      switch (static_cast<HelperReplyKind>(reply.kind)) {
        case HelperReplyKind::DetailLine: log.Detail(text); break;
        case HelperReplyKind::UntimedLine: log.Untimed(text); break;
        case HelperReplyKind::NotMountedAgain: answer.notMountedAgain.push_back(text); break;
        case HelperReplyKind::Done:
          holds_ = reply.holds != 0;
          answer.descriptor = std::move(received.descriptor);
          if (kind == HelperRequestKind::Lock) locked_ = reply.error == 0;
          if (kind == HelperRequestKind::Release) locked_ = overwritten_ = false;
          if (reply.error == 0) return {};
          return Failure{reply.error, text.empty() ? Path() + ": " + SystemMessageText(reply.error) : text};
        case HelperReplyKind::Refused: return End(Failure{reply.error, text});
        case HelperReplyKind::Ready: return OutOfTurn();
      }
    }
  }

 private:
  platform::Received ReceiveReply(HelperReply& reply) {
    platform::Received received;
    do {
      received = socket_.Receive(&reply, sizeof reply);
    } while (received.arrival == platform::Arrival::Failed && received.error == EINTR);
    return received;
  }
  // A helper that ended has released everything it held.
  Failure End(Failure why) {
    holds_ = false;
    locked_ = false;
    ended_ = why;
    socket_.Close();
    return why;
  }
  Failure OutOfTurn() { return End(Failure{EPROTO, Path() + ": " + kHelperName + " answered out of turn"}); }

  platform::MessageSocket socket_;
  int pid_;
  // Kept open while the helper lives: it has pkexec's standard error, and a
  // line written to a pipe nobody holds would end it.
  platform::OwnedDescriptor said_;
  CatalogDisk disk_;
  bool holds_ = false;
  bool locked_ = false;  // the partition table may be re-read only while locked
  bool overwritten_ = false;
  std::optional<Failure> ended_;
};

std::string HelperProgramPath() {
  const std::string program = platform::RunningProgramPath();
  if (!program.empty()) {
    const std::filesystem::path beside =
        (std::filesystem::path(program).parent_path() / VELKORA_HELPER_FROM_PROGRAM).lexically_normal();
    if (platform::PathKindOf(beside, platform::FollowLinks::Yes) == platform::PathKind::RegularFile) return beside;
  }
  return VELKORA_HELPER_INSTALLED;
}

HelperStarter PkexecHelperStarter() {
  return [](const std::string& devicePath) -> Result<StartedHelper> {
    const std::string helper = HelperProgramPath();
    if (platform::PathKindOf(helper, platform::FollowLinks::Yes) != platform::PathKind::RegularFile)
      return Failure{ENOENT, devicePath + ": drives need root or the helper, and " + kHelperName +
                                 " is not installed at " + helper};
    int error = 0;
    std::optional<std::pair<platform::MessageSocket, platform::MessageSocket>> ends =
        platform::MessageSocket::Pair(&error);
    if (!ends) return Failure{error, devicePath + ": " + SystemMessageText(error)};
    platform::StartedProgram started =
        platform::StartProgram({"pkexec", helper, devicePath}, ends->second.Descriptor(), true);
    // Only the helper may hold its end: when it ends, this one reads the end.
    ends->second.Close();
    if (started.pid < 0)
      return Failure{started.error, devicePath + ": drives need root or the helper, and pkexec could not be started: " +
                                        SystemMessageText(started.error)};
    return StartedHelper{std::move(ends->first), started.pid, std::move(started.errors)};
  };
}

HelperStarter NoHelperStarter() {
  return [](const std::string& devicePath) -> Result<StartedHelper> {
    return Failure{EACCES, devicePath +
                               ": drives need root or the helper: run velkora on a terminal (pkexec asks there for "
                               "the rights to start velkora-helper), or as root"};
  };
}

HelperDrives::HelperDrives(DriveCatalog& catalog, HelperStarter starter)
    : catalog_(catalog), starter_(std::move(starter)) {}

HelperDrives::~HelperDrives() = default;

Enumeration HelperDrives::ListSourceDrives(EndpointState& state) { return EnumerateSourceDrives(state, catalog_); }

Enumeration HelperDrives::ListTargetDrives(EndpointState& state) { return EnumerateTargetDrives(state, catalog_); }

Result<HelperDrives::Helper*> HelperDrives::HelperFor(uint32_t deviceNumber) {
  for (const std::unique_ptr<Helper>& helper : helpers_)
    if (helper->Disk().number == deviceNumber) return helper.get();
  const std::vector<CatalogDisk> disks = catalog_.Disks();
  const auto disk = std::find_if(disks.begin(), disks.end(),
                                 [deviceNumber](const CatalogDisk& d) { return d.number == deviceNumber; });
  if (disk == disks.end()) return Failure{ENODEV, "No drive numbered " + std::to_string(deviceNumber)};
  Result<StartedHelper> started = starter_(DrivePath(disk->name));
  if (!started) return started.Error();
  auto helper = std::make_unique<Helper>(std::move(started.Value()), *disk);
  // One that would not serve is not kept: the next attempt asks again.
  if (Status ready = helper->AwaitReady(); !ready) return ready.Error();
  helpers_.push_back(std::move(helper));
  return helpers_.back().get();
}

Result<std::unique_ptr<platform::FileHandle>> HelperDrives::OpenDrive(const TDeviceTable& drive,
                                                                      platform::Access access) {
  Result<Helper*> helper = HelperFor(drive.DeviceNumber);
  if (!helper) return helper.Error();
  // The entry comes from this program's own list, which names the drive by
  // the same path.
  if ((*helper)->Path() != drive.DevicePath) return Failure{ENODEV, drive.DevicePath + ": no such drive"};
  QuietLines quiet;
  Helper::Answer answer;
  if (Status opened = (*helper)->Ask(HelperRequestKind::Open, HelperAccessOf(access), 0, quiet, answer); !opened)
    return opened.Error();
  // The drive this program listed, not one attached under its name since.
  if (!HoldsListedMedium((*helper)->Disk(), platform::PinOf(answer.descriptor))) return OtherMedium(drive);
  platform::OpenResult adopted = platform::AdoptDriveDescriptor(std::move(answer.descriptor), (*helper)->Disk().device);
  if (!adopted.handle) return Failure{adopted.error, drive.DevicePath + ": " + SystemMessageText(adopted.error)};
  return std::move(adopted.handle);
}

DriveOverview HelperDrives::DescribeContents(const TDeviceTable& drive) {
  Result<Helper*> helper = HelperFor(drive.DeviceNumber);
  if (!helper) return DriveOverview{helper.Error().code != 0 ? helper.Error().code : EACCES, {}, {}};
  QuietLines quiet;
  Helper::Answer answer;
  if (Status opened = (*helper)->Ask(HelperRequestKind::Open, HelperAccess::Read, 0, quiet, answer); !opened)
    return DriveOverview{opened.Error().code != 0 ? opened.Error().code : EIO, {}, {}};
  if (!HoldsListedMedium((*helper)->Disk(), platform::PinOf(answer.descriptor))) return DriveOverview{ENODEV, {}, {}};
  // Read here, on the descriptor the helper passed: libblkid never reads a
  // drive's contents with root's rights.
  return DescribeDriveContents(platform::ProbeDriveContents(answer.descriptor.Get()), drive.DevicePath,
                               catalog_.Sysfs());
}

Status HelperDrives::Hold(uint32_t deviceNumber, HelperRequestKind kind, CopyLog& log) {
  Result<Helper*> helper = HelperFor(deviceNumber);
  if (!helper) return helper.Error();
  CopyLogLines lines(log);
  Helper::Answer answer;
  const Status held = (*helper)->Ask(kind, HelperAccess::None, DetailFlag(log), lines, answer);
  // A lock that failed half way still holds what it took, until the release.
  if ((*helper)->Holds() && std::find(holding_.begin(), holding_.end(), *helper) == holding_.end())
    holding_.push_back(*helper);
  return held;
}

Status HelperDrives::ReserveDrive(uint32_t deviceNumber, CopyLog& log) {
  return Hold(deviceNumber, HelperRequestKind::Reserve, log);
}

Status HelperDrives::LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) {
  return Hold(deviceNumber, HelperRequestKind::Lock, log);
}

// Drive by drive in the order they were reserved: the source's file systems
// come back before the target's, as without the helper.
std::vector<std::string> HelperDrives::ReleaseLockedVolumes(CopyLog& log) {
  CopyLogLines lines(log);
  std::vector<std::string> failures;
  for (Helper* helper : holding_) {
    if (!helper->Holds()) continue;
    Helper::Answer answer;
    const uint32_t flags = DetailFlag(log) | (helper->Overwritten() ? 0 : kHelperNotWritten);
    (void)helper->Ask(HelperRequestKind::Release, HelperAccess::None, flags, lines, answer);
    failures.insert(failures.end(), answer.notMountedAgain.begin(), answer.notMountedAgain.end());
  }
  holding_.clear();
  return failures;
}

// The helper holds the claim on the drive: it ends it and asks.
Status HelperDrives::RereadPartitionTable(platform::FileHandle& target) {
  Status reread;
  for (Helper* helper : holding_) {
    if (!helper->Locked() || helper->Disk().device != target.Identity().device) continue;
    QuietLines quiet;
    Helper::Answer answer;
    if (Status asked = helper->Ask(HelperRequestKind::RereadPartitionTable, HelperAccess::None, 0, quiet, answer);
        !asked)
      reread = asked;
  }
  return reread;
}

void HelperDrives::MarkOverwritten(uint32_t deviceNumber) {
  for (Helper* helper : holding_)
    if (helper->Disk().number == deviceNumber) helper->MarkOverwritten();
}

bool HelperDrives::IsDrivePresent(const TDeviceTable& entry) {
  return IsDriveAttached(catalog_.Sysfs(), entry.DevicePath);
}

std::unique_ptr<DriveServices> MakeDriveServicesForThisProcess(bool mayAskForRights) {
  if (platform::RunningAsRoot()) return MakeSystemDriveServices();
  return std::make_unique<HelperDrives>(SystemDriveCatalog(),
                                        mayAskForRights ? PkexecHelperStarter() : NoHelperStarter());
}

}  // namespace velkora
