#pragma once
// Verifying a copy that went on from a map: what this run wrote is hashed
// area by area as it is written, wherever the walk wrote it, and afterwards
// each area is read back from the target and compared. What earlier runs
// wrote has no record here and is not compared; the source is not read again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "common/copy_log.h"
#include "image/block_stream.h"
#include "platform/digest.h"
#include "platform/file_io.h"

namespace velkora {

class WrittenAreas {
 public:
  // Bytes that went to the target at `offset`. A later write over an area
  // supersedes it: the area's earlier bytes are no longer there to compare.
  void Add(int64_t offset, std::span<const uint8_t> bytes);

  struct Area {
    int64_t length = 0;
    platform::Sha256Digest digest{};
  };
  // The areas by offset; the one still open is closed first.
  const std::map<int64_t, Area>& Closed();

 private:
  void CloseOpen();
  void DropOverlapping(int64_t offset, int64_t end);

  std::map<int64_t, Area> closed_;
  // The area being extended while writes follow each other.
  int64_t openOffset_ = 0;
  int64_t openLength_ = 0;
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
