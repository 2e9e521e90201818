/*
 * Writes each block at its absolute offset through the caller's BlockIo and reports the step that
 * failed with the system's code.
 */
#include "copy/continued_target.h"

namespace velkora {
namespace {

class ContinuedRawSink final : public BlockSink {
 public:
  explicit ContinuedRawSink(platform::BlockIo& io) : io_(io) {}

  std::optional<SinkFailure> Start(const TDeviceTable&) override { return std::nullopt; }

  std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block, std::span<uint8_t>) override {
    // Seeking every time lets blocks come in any order, as a rescue's passes give them.
    if (io_.SeekAbsolute(offset) != offset) return SinkFailure{SinkFailure::Step::Seek, io_.LastError()};
    const auto length = static_cast<int64_t>(block.size());
    // A short write fails too: 512 of 4096 bytes gives Step::Write.
    if (io_.Write(block.data(), length) == length) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Write, io_.LastError()};
  }

  std::optional<SinkFailure> Flush() override {
    if (io_.Flush()) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Flush, io_.LastError()};
  }

  // It held part of the source before this run began.
  bool HoldsData() const override { return true; }

 private:
  // Borrowed, so it must outlive the sink.
  platform::BlockIo& io_;
};

}  // namespace

std::unique_ptr<BlockSink> ContinueRawTarget(platform::BlockIo& io) { return std::make_unique<ContinuedRawSink>(io); }

}  // namespace velkora
