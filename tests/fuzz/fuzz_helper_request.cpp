// Fuzz target for what velkora-helper takes from the program it serves: any
// bytes as requests of the protocol's fixed size, and as replies (the
// program reads those). A request counts as well formed only when every rule
// of the protocol, written out again here, allows it; a reply's text never
// reaches past its field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/helper_protocol.h"

namespace {

using velkora::HelperAccess;
using velkora::HelperRequest;
using velkora::HelperRequestKind;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_helper_request: %s\n", what);
  std::abort();
}

bool AllowedByTheRules(const HelperRequest& request) {
  if (request.magic != velkora::kHelperRequestMagic || request.version != velkora::kHelperProtocolVersion) return false;
  const auto kind = static_cast<HelperRequestKind>(request.kind);
  bool known = false;
  for (const HelperRequestKind each : {HelperRequestKind::Reserve, HelperRequestKind::Lock, HelperRequestKind::Open,
                                       HelperRequestKind::RereadPartitionTable, HelperRequestKind::Release})
    known = known || kind == each;
  if (!known) return false;
  const uint32_t flags =
      velkora::kHelperSendDetail | (kind == HelperRequestKind::Release ? velkora::kHelperNotWritten : 0u);
  if ((request.flags | flags) != flags) return false;
  const auto access = static_cast<HelperAccess>(request.access);
  if (kind == HelperRequestKind::Open) return access == HelperAccess::Read || access == HelperAccess::ReadWrite;
  return access == HelperAccess::None;
}

void CheckRequest(const uint8_t* bytes) {
  HelperRequest request;
  std::memcpy(&request, bytes, sizeof request);
  if (velkora::IsWellFormed(request) != AllowedByTheRules(request)) Fail("a request judged against the rules");
}

void CheckReply(const uint8_t* bytes) {
  velkora::HelperReply reply;
  std::memcpy(&reply, bytes, sizeof reply);
  const bool wellFormed = velkora::IsWellFormed(reply);
  const std::string text = velkora::TextOf(reply);
  if (text.size() > velkora::kHelperTextBytes) Fail("a reply's text longer than its field");
  if (wellFormed && text.size() != reply.textLength) Fail("a well-formed reply's text of another length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One request after another, as the socket hands them over; what is left
  // over is of the wrong size, which the socket itself refuses.
  for (size_t at = 0; at + sizeof(HelperRequest) <= size; at += sizeof(HelperRequest)) CheckRequest(data + at);
  if (size >= sizeof(velkora::HelperReply)) CheckReply(data);
  // A reply made of any text keeps to its field and to whole characters.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const velkora::HelperReply made = velkora::MakeHelperReply(velkora::HelperReplyKind::DetailLine, 0, text);
  if (!velkora::IsWellFormed(made) || velkora::TextOf(made) != text.substr(0, made.textLength))
    Fail("a reply made of a text");
  if (made.textLength < text.size() && (static_cast<unsigned char>(text[made.textLength]) & 0xc0) == 0x80)
    Fail("a reply's text cut inside a character");
  return 0;
}
