/*
 * Names a compressed container from its leading bytes by trying a table of known prefixes in
 * order, the first match winning.
 */
#include "image/container_signature.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velkora {
namespace {

struct Signature {
  const char* name;
  std::vector<uint8_t> bytes;
  bool levelDigitFollows = false;  // bzip2 names its block size after "BZh": '1' to '9'
};

const std::array<Signature, 6> kSignatures = {{
    {"gzip", {0x1f, 0x8b}},
    {"xz", {0xfd, '7', 'z', 'X', 'Z', 0x00}},
    {"zstd", {0x28, 0xb5, 0x2f, 0xfd}},
    {"bzip2", {'B', 'Z', 'h'}, true},
    {"zip", {'P', 'K', 0x03, 0x04}},
    {"zip", {'P', 'K', 0x05, 0x06}},  // an archive without entries
}};

bool Matches(std::span<const uint8_t> bytes, const Signature& signature) {
  const std::vector<uint8_t>& prefix = signature.bytes;
  // The size test must come first: std::equal reads as many bytes as the prefix has.
  if (bytes.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), bytes.begin())) return false;
  if (!signature.levelDigitFollows) return true;
  // The digit sits one past the prefix, so the three bytes "BZh" alone fail, "BZh9" passes and
  // "BZh0" does not.
  return bytes.size() > prefix.size() && bytes[prefix.size()] >= '1' && bytes[prefix.size()] <= '9';
}

}  // namespace

std::optional<std::string> CompressedContainerName(std::span<const uint8_t> firstBytes) {
  for (const Signature& signature : kSignatures)
    if (Matches(firstBytes, signature)) return signature.name;
  return std::nullopt;
}

}  // namespace velkora
