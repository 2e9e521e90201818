#pragma once
// Verifying a copy that went on from a map: what this run wrote is hashed
// area by area as it is written, wherever the walk wrote it, and afterwards
// each area is read back from the target and compared. What earlier runs
// wrote has no record here and is not compared; the source is not read again.
//
// A rescue writes some places twice (a bad sector written as zeros, then read
// on a retry): an area whose bytes a later write replaces keeps the bytes it
// had there, read from the target just before they are replaced, so that
// every byte written in the run is still compared.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/copy_log.h"
#include "image/block_stream.h"
#include "platform/digest.h"
#include "platform/file_io.h"

namespace velkora {

class WrittenAreas {
 public:
  // `target` is read only to keep what a later write is about to replace.
  explicit WrittenAreas(platform::BlockIo& target) : target_(target) {}

  // Bytes are about to go to the target at [offset, offset + length): the
  // areas written there before keep what they hold there now.
  void BeforeWrite(int64_t offset, int64_t length);
  // Bytes that went to the target at `offset`.
  void Add(int64_t offset, std::span<const uint8_t> bytes);

  // Bytes of an area that were written over later, as the area left them.
  struct Kept {
    int64_t offset = 0;  // on the target
    std::vector<uint8_t> bytes;
  };
  struct Area {
    int64_t offset = 0;
    int64_t length = 0;
    platform::Sha256Digest digest{};
    std::vector<Kept> kept;
    // Where the target could not be read to keep what it held, if anywhere.
    std::optional<int64_t> unreadableAt;
  };
  // Every area written, by offset; the one still open is closed first.
  std::vector<const Area*> Closed();

 private:
  void CloseOpen();
  void Keep(Area& area, int64_t from, int64_t to);
  // Which area's bytes the target holds now in [from, to) is no longer known
  // to be that area's: they are about to be replaced.
  void Release(int64_t from, int64_t to);

  // Where an area's bytes are on the target now: none of these overlap.
  struct Stretch {
    int64_t end = 0;
    size_t area = 0;
  };

  // The first stretch that reaches `offset` or lies past it.
  std::map<int64_t, Stretch>::iterator FirstReaching(int64_t offset);

  platform::BlockIo& target_;
  std::vector<Area> areas_;
  std::map<int64_t, Stretch> current_;  // by offset
  // The area being extended while writes follow each other: the last one.
  std::unique_ptr<platform::Sha256> open_;
};

// Passes every write on and records it.
class RecordingSink final : public ForwardingSink {
 public:
  RecordingSink(BlockSink& inner, WrittenAreas& areas) : ForwardingSink(inner), areas_(areas) {}
  std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block, std::span<uint8_t> scratch) override;

 private:
  WrittenAreas& areas_;
};

enum class AreasCheck { Verified, Failed, Cancelled };

// Reads each area back from the raw target and compares, logging the
// verdict: "Verified: N areas written in this run, N bytes, read back as
// written" or "Verify failed at offset N".
AreasCheck VerifyWrittenAreas(platform::BlockIo& target, WrittenAreas& written, CopyLog& log,
                              const std::function<bool()>& stopRequested);

}  // namespace velkora
