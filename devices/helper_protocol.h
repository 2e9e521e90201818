#pragma once
// What a program without rights to the drives and velkora-helper, the small
// privileged program it starts for one drive, say to each other over their
// private socket: requests of one fixed size, answers of another, nothing
// else. The helper sends Ready once; then each request gets any number of
// lines and one Done (which carries the descriptor of an opened drive), or
// Refused, after which the helper releases what it holds and ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace velkora {

inline constexpr uint32_t kHelperRequestMagic = 0x5148'4b56;  // "VKHQ" in memory
inline constexpr uint32_t kHelperReplyMagic = 0x5248'4b56;    // "VKHR"
inline constexpr uint16_t kHelperProtocolVersion = 2;

enum class HelperRequestKind : uint16_t {
  Reserve = 1,               // the drive and every drive on its medium, for one copy
  Lock = 2,                  // unmount its file systems and claim it (reserving it first)
  Open = 3,                  // open it and pass the descriptor back; for writing only while it is locked
  RereadPartitionTable = 4,  // only while it is locked
  Release = 5,               // only while something is reserved: claims end, file systems come back
};

enum class HelperAccess : uint32_t { None = 0, Read = 1, ReadWrite = 2 };

inline constexpr uint32_t kHelperSendDetail = 1;  // the program writes detail lines to its log
// Release only: the program wrote nothing through the descriptor it was
// given for writing. Without it, the file systems of a drive handed out for
// writing stay off at the release, and when the session ends: the helper
// cannot see whether the drive was written, and what they described may be
// gone.
inline constexpr uint32_t kHelperNotWritten = 2;

struct HelperRequest {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;    // HelperRequestKind
  uint64_t device;  // the drive's device number, as the kernel encodes major and minor
  uint32_t access;  // HelperAccess: Read or ReadWrite for Open, None otherwise
  uint32_t flags;   // kHelperSendDetail, kHelperNotWritten (Release only), or 0
};

enum class HelperReplyKind : uint16_t {
  Ready = 1,            // the helper runs and serves the drive it was started for
  DetailLine = 2,       // for the copy log, with the debug flag
  UntimedLine = 3,      // for the copy log, without a timestamp
  NotMountedAgain = 4,  // a file system the release could not mount again: device, mount point, reason
  Done = 5,             // the request's end: error 0 or the system's code, and the reason in text
  Refused = 6,          // the request was not acceptable; the helper ends
};

inline constexpr size_t kHelperTextBytes = 1000;

struct HelperReply {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;  // HelperReplyKind
  int32_t error;
  uint32_t holds;  // Done: 1 while a reservation or lock of the session lasts
  uint32_t textLength;
  char text[kHelperTextBytes];
};

// Sent as they lie in memory between two processes of one machine: no
// padding, so that no stray byte of the helper's memory leaves it.
static_assert(sizeof(HelperRequest) == 24 && std::has_unique_object_representations_v<HelperRequest>);
static_assert(sizeof(HelperReply) == 20 + kHelperTextBytes && std::has_unique_object_representations_v<HelperReply>);

HelperRequest MakeHelperRequest(HelperRequestKind kind, uint64_t device, HelperAccess access = HelperAccess::None,
                                uint32_t flags = 0);
// The text is cut to kHelperTextBytes at a character boundary.
HelperReply MakeHelperReply(HelperReplyKind kind, int error = 0, const std::string& text = {}, bool holds = false);

// Whether a request is one the helper understands at all: its magic and
// version, a known kind, an access only for Open and only the flags its kind
// takes.
bool IsWellFormed(const HelperRequest& request);
bool IsWellFormed(const HelperReply& reply);
std::string TextOf(const HelperReply& reply);

}  // namespace velkora
