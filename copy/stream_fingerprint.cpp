/*
 * Hashes a stream in one running SHA-256 and samples it at each step boundary, so two streams can
 * be compared by their samples. Each sample covers everything from the start.
 */
#include "copy/stream_fingerprint.h"

#include "copy/source_digest.h"

#include <algorithm>

namespace velkora {
namespace {

uint64_t FirstEightBytes(const platform::Sha256Digest& digest) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[static_cast<size_t>(i)];
  return value;
}

}  // namespace

void StreamFingerprint::Add(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // At length 1,048,000 this is 576; on a boundary it is a whole step, never zero.
    const int64_t toBoundary = kFingerprintStep - length_ % kFingerprintStep;
    const size_t take = static_cast<size_t>(std::min<int64_t>(toBoundary, static_cast<int64_t>(bytes.size())));
    sha_.Add(bytes.first(take));
    length_ += static_cast<int64_t>(take);
    if (length_ % kFingerprintStep == 0) checks_.push_back(FirstEightBytes(sha_.SoFar()));
    bytes = bytes.subspan(take);
  }
}

std::string StreamFingerprint::HexDigest() const { return HexOf(sha_.SoFar()); }

int64_t FirstDifference(const StreamFingerprint& original, const StreamFingerprint& copy) {
  const size_t common = std::min(original.Checks(), copy.Checks());
  for (size_t i = 0; i < common; ++i)
    if (original.CheckAt(i) != copy.CheckAt(i)) return static_cast<int64_t>(i) * kFingerprintStep;
  const int64_t agreed = static_cast<int64_t>(common) * kFingerprintStep;
  // Streams of 2.5 and 3 MiB that share two checks give 2 MiB.
  if (original.Length() != copy.Length()) return std::min({original.Length(), copy.Length(), agreed});
  // Bytes past the last boundary have no check of their own, so the full digest settles them.
  return original.HexDigest() == copy.HexDigest() ? -1 : agreed;
}

}  // namespace velkora
