#pragma once
// Verifying a copy: the bytes given to the target are hashed as they are
// written, and after the copy the target is read back through its own reader
// (a compressed image is decoded) and hashed again. The two fingerprints
// must agree byte for byte over the length written.
#include <cstdint>
#include <functional>
#include <span>

#include "common/copy_log.h"
#include "common/copy_view.h"
#include "common/pipeline.h"
#include "common/result.h"
#include "copy/stream_fingerprint.h"
#include "image/block_stream.h"
#include "platform/clock.h"

namespace velkora {

// Hashes as a stage of its own, so that a block is hashed while it is being
// written, or while the next one is read.
class HashWorker {
 public:
  explicit HashWorker(StreamFingerprint& into);
  ~HashWorker() { pipeline_.StopAndWait(); }
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Starts hashing bytes, which must stay as they are until Wait returns.
  void Begin(std::span<const uint8_t> bytes);
  // Until the bytes last begun are hashed. False when hashing failed: the
  // fingerprint then misses bytes, and the verdict cannot be "Verified".
  bool Wait() { return pending_.WaitUntilDone(); }

 private:
  void Work();

  StreamFingerprint& into_;
  Pipeline pipeline_;
  BoundedQueue<std::span<const uint8_t>> pending_{pipeline_, 1};
};

// A sink that passes every block on to the real one and hashes it meanwhile.
class HashingSink final : public ForwardingSink {
 public:
  HashingSink(BlockSink& inner, StreamFingerprint& fingerprint) : ForwardingSink(inner), worker_(fingerprint) {}

  std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block, std::span<uint8_t> scratch) override;

 private:
  HashWorker worker_;
};

enum class ReadBackOutcome {
  Verified,
  Failed,
  Cancelled,
  TargetLost,  // it read back, but the target itself is gone (see targetKept)
};

struct ReadBackContext {
  CopyView& view;
  CopyLog& log;
  platform::Clock& clock;
  int64_t sectorSize = 512;  // for the sector shown in the progress
  // Asked before a verdict of success, as the copy job asks it: a target that
  // was lost while it was read back is never called verified.
  std::function<Status()> targetKept = {};
};

// Reads the target back from its start and compares it with what was
// written, logging the verdict ("Verified: SHA-256 ..." or "Verify failed at
// offset N"). A stop between reads cancels it.
ReadBackOutcome VerifyByReadingBack(BlockSource& target, const StreamFingerprint& written, ReadBackContext& context);

}  // namespace velkora
