#include "image/content_signature.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/endpoint_table.h"
#include "common/product.h"

namespace velkora {
namespace {

struct Signature {
  ImageKind kind;
  std::vector<uint8_t> bytes;
  bool levelDigitFollows = false;  // bzip2 names its block size after "BZh": '1' to '9'
};

// A compressed image begins with its writer's name, as a length and the text.
std::vector<uint8_t> ProductHeader() {
  const std::string name = kProductName;
  std::vector<uint8_t> bytes{static_cast<uint8_t>(name.size())};
  bytes.insert(bytes.end(), name.begin(), name.end());
  return bytes;
}

const std::array<Signature, 7> kSignatures = {{
    {ImageKind::Compressed, ProductHeader()},
    {ImageKind::Gzip, {0x1f, 0x8b}},
    {ImageKind::Xz, {0xfd, '7', 'z', 'X', 'Z', 0x00}},
    {ImageKind::Zstd, {0x28, 0xb5, 0x2f, 0xfd}},
    {ImageKind::Bzip2, {'B', 'Z', 'h'}, true},
    {ImageKind::Zip, {'P', 'K', 0x03, 0x04}},
    {ImageKind::Zip, {'P', 'K', 0x05, 0x06}},  // an archive without entries
}};

bool Matches(std::span<const uint8_t> bytes, const Signature& signature) {
  const std::vector<uint8_t>& prefix = signature.bytes;
  if (bytes.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), bytes.begin())) return false;
  if (!signature.levelDigitFollows) return true;
  return bytes.size() > prefix.size() && bytes[prefix.size()] >= '1' && bytes[prefix.size()] <= '9';
}

// Whether the bytes begin with one of the kind's signatures.
bool StartsAs(ImageKind kind, std::span<const uint8_t> bytes) {
  for (const Signature& signature : kSignatures)
    if (signature.kind == kind && Matches(bytes, signature)) return true;
  return false;
}

}  // namespace

bool StartsAsCompressedImage(std::span<const uint8_t> firstBytes) {
  return StartsAs(ImageKind::Compressed, firstBytes);
}
bool StartsAsGzip(std::span<const uint8_t> firstBytes) { return StartsAs(ImageKind::Gzip, firstBytes); }
bool StartsAsXz(std::span<const uint8_t> firstBytes) { return StartsAs(ImageKind::Xz, firstBytes); }
bool StartsAsZstd(std::span<const uint8_t> firstBytes) { return StartsAs(ImageKind::Zstd, firstBytes); }
bool StartsAsBzip2(std::span<const uint8_t> firstBytes) { return StartsAs(ImageKind::Bzip2, firstBytes); }
bool StartsAsZip(std::span<const uint8_t> firstBytes) { return StartsAs(ImageKind::Zip, firstBytes); }

}  // namespace velkora
