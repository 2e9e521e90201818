#pragma once
// A SHA-256 of a byte stream, with a short check value at every mebibyte
// boundary: two fingerprints of the same stream agree at every boundary, and
// where two streams first differ shows as the first mebibyte whose check
// values disagree, without keeping a byte of either.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace velkora {

inline constexpr int64_t kFingerprintStep = 1 << 20;

class StreamFingerprint {
 public:
  void Add(std::span<const uint8_t> bytes);

  int64_t Length() const { return length_; }
  // The check value of the stream up to boundary `index` + 1 mebibytes.
  uint64_t CheckAt(size_t index) const { return checks_[index]; }
  size_t Checks() const { return checks_.size(); }
  // The digest of everything added, in lowercase hexadecimal.
  std::string HexDigest() const;

 private:
  platform::Sha256 sha_;
  int64_t length_ = 0;
  std::vector<uint64_t> checks_;
};

// Where `copy` first departs from `original`: the offset of the first
// mebibyte that differs, or of the end of the shorter stream; -1 when the
// two agree.
int64_t FirstDifference(const StreamFingerprint& original, const StreamFingerprint& copy);

}  // namespace velkora
