/*
 * Builds and checks the fixed-size messages that pass between the program and its privileged
 * helper. The two Make functions stamp magic and version, the IsWellFormed overloads test both on
 * arrival, and TextOf then takes the text out of a reply. No state is kept between calls.
 */
#include "devices/helper_protocol.h"

#include <algorithm>
#include <cstring>

namespace velkora {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Works only while the enumerators run from Reserve to Release without a gap; a kind added after
// Release needs this bound moved.
bool IsRequestKind(uint16_t kind) {
  return kind >= static_cast<uint16_t>(HelperRequestKind::Reserve) &&
         kind <= static_cast<uint16_t>(HelperRequestKind::Release);
}

bool IsReplyKind(uint16_t kind) {
  return kind >= static_cast<uint16_t>(HelperReplyKind::Ready) &&
         kind <= static_cast<uint16_t>(HelperReplyKind::Refused);
}

}  // namespace

HelperRequest MakeHelperRequest(HelperRequestKind kind, uint64_t device, HelperAccess access, uint32_t flags) {
  return {kHelperRequestMagic,           kHelperProtocolVersion,
          static_cast<uint16_t>(kind),   device,
          static_cast<uint32_t>(access), flags};
}

HelperReply MakeHelperReply(HelperReplyKind kind, int error, const std::string& text, bool holds) {
  HelperReply reply;
  // The struct is sent whole, so the part of text past textLength must not carry old memory.
  std::memset(&reply, 0, sizeof reply);
  reply.magic = kHelperReplyMagic;
  reply.version = kHelperProtocolVersion;
  reply.kind = static_cast<uint16_t>(kind);
  reply.error = error;
  reply.holds = holds ? 1 : 0;
  // The byte at text[length] is the first one dropped: with a two-byte character at offsets 999
  // and 1000, length steps back from 1000 to 999 and the character goes whole.
  size_t length = std::min(text.size(), kHelperTextBytes);
  // A character cut in half would reach the log as a stray byte.
  if (length < text.size())
    while (length > 0 && IsContinuationByte(text[length])) --length;
  std::memcpy(reply.text, text.data(), length);
  reply.textLength = static_cast<uint32_t>(length);
  return reply;
}

bool IsWellFormed(const HelperRequest& request) {
  if (request.magic != kHelperRequestMagic || request.version != kHelperProtocolVersion) return false;
  if (!IsRequestKind(request.kind)) return false;
  const uint32_t flags =
      kHelperSendDetail | (request.kind == static_cast<uint16_t>(HelperRequestKind::Release) ? kHelperNotWritten : 0);
  // A Lock with kHelperNotWritten fails here, as 2 & ~1 leaves 2.
  if ((request.flags & ~flags) != 0) return false;
  const auto access = static_cast<HelperAccess>(request.access);
  if (request.kind == static_cast<uint16_t>(HelperRequestKind::Open))
    return access == HelperAccess::Read || access == HelperAccess::ReadWrite;
  return access == HelperAccess::None;
}

bool IsWellFormed(const HelperReply& reply) {
  return reply.magic == kHelperReplyMagic && reply.version == kHelperProtocolVersion && IsReplyKind(reply.kind) &&
         reply.textLength <= kHelperTextBytes && reply.holds <= 1;
}

std::string TextOf(const HelperReply& reply) {
  // A full text has no terminating zero, so the length alone ends it.
  return std::string(reply.text, std::min<size_t>(reply.textLength, kHelperTextBytes));
}

}  // namespace velkora
