// The fingerprints verification compares: SHA-256 as the system's library
// computes it, fed in any pieces, and where two streams first part.
#include "copy/stream_fingerprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkora {
namespace {

// Feeds byte streams to StreamFingerprint and checks the digest and the place where two streams
// part. Pattern makes the same pseudo-random bytes on every run from a fixed seed, and
// FingerprintOf adds them in pieces of a chosen size. FirstDifference works on two finished
// fingerprints, without the streams themselves.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  return bytes;
}

// The piece must be above zero, or the loop would not advance. The last piece is cut to what is
// left: 1000000 bytes in pieces of 333333 end with a piece of one byte.
StreamFingerprint FingerprintOf(const std::vector<uint8_t>& bytes, size_t piece) {
  StreamFingerprint fingerprint;
  for (size_t at = 0; at < bytes.size(); at += piece)
    fingerprint.Add(std::span<const uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
  return fingerprint;
}

TEST(StreamFingerprint, GivesTheStandardDigestWhateverThePieces) {
  const std::string abc = "abc";
  const std::vector<uint8_t> million(1000000, 'a');
  for (const size_t piece : {size_t{1}, size_t{4096}, size_t{333333}}) {
    EXPECT_EQ(FingerprintOf({}, piece).HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FingerprintOf({abc.begin(), abc.end()}, piece).HexDigest(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(FingerprintOf(million, piece).HexDigest(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(StreamFingerprint, TheFirstDifferenceIsTheStartOfTheMebibyteWhereTheStreamsPart) {
  // The size is 3670116 bytes, so the fourth mebibyte, from 3 << 20, is a partial one.
  const std::vector<uint8_t> original = Pattern((7 << 19) + 100);  // 3.5 MiB and a little
  const StreamFingerprint written = FingerprintOf(original, 65536);
  const auto changedAt = [&](size_t offset) {
    std::vector<uint8_t> copy = original;
    // Flipping one bit guarantees a byte that differs from the original.
    copy[offset] ^= 1;
    return copy;
  };
  // A difference of -1 means none. The stream cut at 2.5 MiB lacks half of its third mebibyte, so
  // it parts at 2 << 20.
  const struct {
    const char* what;
    std::vector<uint8_t> readBack;
    int64_t difference;
  } cases[] = {
      {"the same bytes", original, -1},
      {"a byte of the third mebibyte", changedAt((2 << 20) + 5), 2 << 20},
      {"the first byte", changedAt(0), 0},
      {"the last byte, in no whole mebibyte", changedAt(original.size() - 1), 3 << 20},
      {"cut short", {original.begin(), original.begin() + (5 << 19)}, 2 << 20},
      {"longer",
       [&] {
         std::vector<uint8_t> longer = original;
         longer.push_back(0);
         return longer;
       }(),
       3 << 20},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FirstDifference(written, FingerprintOf(c.readBack, 8 << 20)), c.difference) << c.what;
}

}  // namespace
}  // namespace velkora
