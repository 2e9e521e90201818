#include "helper/helper_session.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "devices/drive_log.h"
#include "devices/helper_protocol.h"
#include "platform/block_device.h"
#include "platform/process_signals.h"

namespace velkora {
namespace {

// The lines of a step, sent back to the program that asked; detail lines
// only when its log writes them.
class ForwardedLines final : public DriveLog {
 public:
  ForwardedLines(platform::MessageSocket& socket, bool detail, bool& broken)
      : socket_(socket), detail_(detail), broken_(broken) {}
  void Detail(std::string_view text) override {
    if (detail_) Send(HelperReplyKind::DetailLine, text);
  }
  void Untimed(std::string_view text) override { Send(HelperReplyKind::UntimedLine, text); }

 private:
  void Send(HelperReplyKind kind, std::string_view text) {
    const HelperReply reply = MakeHelperReply(kind, 0, std::string(text));
    if (socket_.Send(&reply, sizeof reply) != 0) broken_ = true;
  }
  platform::MessageSocket& socket_;
  bool detail_;
  bool& broken_;
};

// A program that reads none of its answers for this long has stopped
// listening: its session ends rather than hold the drive.
constexpr int kSendPatienceSeconds = 60;

struct QuietLines final : DriveLog {
  void Detail(std::string_view) override {}
  void Untimed(std::string_view) override {}
};

class Session {
 public:
  Session(const CatalogDisk& disk, platform::MessageSocket& socket, DriveCatalog& catalog, const VolumeSources& sources)
      : disk_(disk), path_(DrivePath(disk.name)), socket_(socket), catalog_(catalog), drives_(catalog, sources) {}

  int Serve() {
    if (Status may = drives_.MayEverBeTaken(disk_.number); !may) return Refuse(may.Error());
    // The medium the drive holds now is the one served: the one the
    // administrator allowed, and the one listed.
    pin_ = platform::PinOfPath(path_);
    if (!pin_ || !platform::SameMedium(PinOf(disk_), *pin_))
      return Refuse({ENODEV, path_ + " is no longer the drive this helper was started for"});
    socket_.LimitSendWait(kSendPatienceSeconds);
    Reply(MakeHelperReply(HelperReplyKind::Ready));
    for (;;) {
      // SIGTERM during a step ends the session before the next wait.
      if (broken_ || platform::StopSignalReceived()) return Finish(kHelperEnded);
      HelperRequest request;
      platform::Received received = socket_.Receive(&request, sizeof request);
      if (platform::StopSignalReceived()) return Finish(kHelperEnded);
      switch (received.arrival) {
        case platform::Arrival::Failed:
          if (received.error == EINTR) continue;
          return Finish(kHelperEnded);
        case platform::Arrival::Closed: return Finish(kHelperEnded);
        case platform::Arrival::WrongSize: return Refuse({EPROTO, "a request of the wrong size"});
        case platform::Arrival::Message: break;
      }
      if (received.descriptor) return Refuse({EPROTO, "a request that carries a descriptor"});
      if (!IsWellFormed(request)) return Refuse({EPROTO, "a malformed request"});
      if (request.device != disk_.device)
        return Refuse({ENODEV, "a request for another drive than the one served, " + path_});
      // Another medium under the drive's name is another drive: nothing more is done for it.
      if (platform::PinOfPath(path_) != pin_) return Refuse({ENODEV, path_ + " holds another medium now"});
      if (std::optional<Failure> refusal = Handle(request)) return Refuse(*refusal);
    }
  }

 private:
  // Answers one request; a refusal ends the session.
  std::optional<Failure> Handle(const HelperRequest& request) {
    ForwardedLines lines(socket_, (request.flags & kHelperSendDetail) != 0, broken_);
    switch (static_cast<HelperRequestKind>(request.kind)) {
      case HelperRequestKind::Reserve: Done(drives_.ReserveDrive(disk_.number, lines)); return std::nullopt;
      case HelperRequestKind::Lock:
        if (locked_) return Failure{EPROTO, "a second lock of " + path_};
        Lock(lines);
        return std::nullopt;
      case HelperRequestKind::Open:
        // Writing is for a copy, and a copy locks its drives first.
        if (request.access == static_cast<uint32_t>(HelperAccess::ReadWrite) && !locked_)
          return Failure{EPROTO, "an open for writing without a lock of " + path_};
        Open(static_cast<HelperAccess>(request.access));
        return std::nullopt;
      case HelperRequestKind::RereadPartitionTable:
        if (!locked_) return Failure{EPROTO, "a partition table re-read without a lock of " + path_};
        RereadPartitionTable();
        return std::nullopt;
      case HelperRequestKind::Release:
        // Only what this session took is ever released.
        if (!drives_.HoldsAnything()) return Failure{EPROTO, "a release without a reservation of " + path_};
        Release(lines, (request.flags & kHelperNotWritten) != 0);
        return std::nullopt;
    }
    return Failure{EPROTO, "a malformed request"};
  }

  void Lock(DriveLog& lines) {
    const Status locked = drives_.LockDiskVolumes(disk_.number, lines);
    locked_ = locked.Ok();
    Done(locked);
  }

  void Open(HelperAccess access) {
    // A disk that went and came back under the name is another drive.
    if (catalog_.NumberOf(disk_.name) != disk_.number)
      return Done(Failure{ENODEV, path_ + " is no longer the drive this helper was started for"});
    // Swap may have been turned on since the session began.
    if (Status may = drives_.MayEverBeTaken(disk_.number); !may) return Done(may);
    const bool writing = access == HelperAccess::ReadWrite;
    // The pin is checked again on the open node, so that nothing attached
    // under the name since the check above is handed out.
    platform::OpenedNode node =
        platform::OpenDriveNode(path_, writing ? platform::Access::ReadWrite : platform::Access::Read, *pin_);
    if (!node.descriptor) return Done(Failure{node.error, {}});
    handedOutForWriting_ = handedOutForWriting_ || writing;
    Reply(MakeHelperReply(HelperReplyKind::Done, 0, {}, drives_.HoldsAnything()), node.descriptor.Get());
  }

  // Through a node of its own, opened without O_EXCL once the claim has ended.
  void RereadPartitionTable() {
    platform::OpenedNode node = platform::OpenDriveNode(path_, platform::Access::Read, *pin_);
    if (!node.descriptor) return Done(Failure{node.error, {}});
    Done(drives_.RereadPartitionTable(node.descriptor));
  }

  void Release(DriveLog& lines, bool notWritten) {
    LeaveOffWhatMayBeGone(notWritten);
    for (const std::string& failure : drives_.ReleaseLockedVolumes(lines))
      Reply(MakeHelperReply(HelperReplyKind::NotMountedAgain, 0, failure));
    locked_ = false;
    Done({});
  }

  // What came off goes back only onto the medium it came off, and not when
  // the program may have written over it: it holds a descriptor for writing
  // as long as it lives, and only its word that it wrote nothing brings the
  // file systems of its drive back.
  void LeaveOffWhatMayBeGone(bool notWritten) {
    const bool mediumChanged = platform::PinOfPath(path_) != pin_;
    if ((handedOutForWriting_ && !notWritten) || mediumChanged) drives_.MarkOverwritten(disk_.number);
  }

  void Done(const Status& status) {
    // A failure without the system's code is still a failure to the program.
    const int error = status.Ok() ? 0 : (status.Error().code != 0 ? status.Error().code : EIO);
    Reply(MakeHelperReply(HelperReplyKind::Done, error, status.Ok() ? std::string() : status.Error().text,
                          drives_.HoldsAnything()));
  }

  // A line that no longer carries answers ends the session after this request.
  void Reply(const HelperReply& reply, int attached = -1) {
    if (socket_.Send(&reply, sizeof reply, attached) != 0) broken_ = true;
  }

  int Refuse(const Failure& why) {
    Reply(MakeHelperReply(HelperReplyKind::Refused, why.code, why.text));
    return Finish(kHelperRefused);
  }

  int Finish(int status) {
    QuietLines quiet;
    LeaveOffWhatMayBeGone(false);
    if (drives_.HoldsAnything()) (void)drives_.ReleaseLockedVolumes(quiet);
    socket_.Close();
    return status;
  }

  const CatalogDisk disk_;
  const std::string path_;
  platform::MessageSocket& socket_;
  DriveCatalog& catalog_;
  SystemDrives drives_;
  std::optional<platform::MediumPin> pin_;  // from the start of the session
  bool locked_ = false;
  bool handedOutForWriting_ = false;
  bool broken_ = false;
};

void RefuseAtOnce(platform::MessageSocket& socket, const Failure& why) {
  const HelperReply reply = MakeHelperReply(HelperReplyKind::Refused, why.code, why.text);
  (void)socket.Send(&reply, sizeof reply);
  socket.Close();
}

}  // namespace

int ServeDrive(const std::string& devicePath, platform::MessageSocket& socket, DriveCatalog& catalog,
               const VolumeSources& sources) {
  const std::vector<CatalogDisk> disks = catalog.Disks();
  const auto disk = std::find_if(disks.begin(), disks.end(),
                                 [&devicePath](const CatalogDisk& d) { return DrivePath(d.name) == devicePath; });
  // Partitions, files, other paths to a drive and nodes that are not the
  // kernel's drive of that name are no drive of this listing.
  if (disk == disks.end() || platform::BlockDeviceNumberOfPath(devicePath) != disk->device) {
    RefuseAtOnce(socket, {ENODEV, devicePath + " is not a whole drive of this machine"});
    return kHelperRefused;
  }
  return Session(*disk, socket, catalog, sources).Serve();
}

}  // namespace velkora
