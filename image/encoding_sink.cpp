#include "image/encoding_sink.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "common/pipeline.h"
#include "platform/errors.h"
#include "platform/stop_event.h"

namespace velkora {
namespace {

// The encoder is a stage of its own that takes one piece of work at a time:
// a throw of the encoder's library fails the copy instead of the program,
// and its writes to a stalled pipe end with the stop like every other wait.
class EncodingSink final : public BlockSink {
 public:
  EncodingSink(platform::BlockIo& io, std::unique_ptr<StreamEncoder> encoder) : io_(io), encoder_(std::move(encoder)) {
    pipeline_.Start([this] { EncodeWork(); });
  }

  ~EncodingSink() override { pipeline_.StopAndWait(); }

  std::optional<SinkFailure> Start(const TDeviceTable& source) override {
    holdsData_ = false;
    bytesWritten_ = 0;
    if (io_.Seekable() && (!io_.Truncate(0) || io_.SeekAbsolute(0) != 0))
      return SinkFailure{SinkFailure::Step::Start, io_.LastError()};
    // A drive's size is its capacity, not a file's size (which a drive entry leaves 0).
    if (!encoder_->Begin(BytesOf(source))) return SinkFailure{SinkFailure::Step::Start, ENOMEM};
    return std::nullopt;
  }

  std::optional<SinkFailure> Write(int64_t, std::span<const uint8_t> block, std::span<uint8_t> scratch) override {
    return Run({block, scratch, false});
  }

  std::optional<SinkFailure> Complete() override {
    // The job's buffers are gone by now: the end of a container is small.
    std::vector<uint8_t> room(size_t{1} << 20);
    return Run({{}, room, true});
  }

  std::optional<SinkFailure> Flush() override {
    if (io_.Flush()) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Flush, io_.LastError()};
  }

  bool HoldsData() const override { return holdsData_; }

 private:
  struct Work {
    std::span<const uint8_t> in;
    std::span<uint8_t> room;
    bool finish = false;
  };

  // Hands the work to the stage and waits for it to be done.
  std::optional<SinkFailure> Run(const Work& work) {
    // A stage that failed wrote nothing more: the target is cut short there.
    if (!work_.Push(work) || !work_.WaitUntilDone()) return SinkFailure{SinkFailure::Step::Write, EIO};
    return result_;
  }

  void EncodeWork() {
    while (const std::optional<Work> work = work_.Pop()) {
      result_ = Encode(work->in, work->room, work->finish);
      work_.Done();
    }
  }

  std::optional<SinkFailure> Encode(std::span<const uint8_t> in, std::span<uint8_t> room, bool finish) {
    for (;;) {
      // Closing a container may take many steps of an encoder's threads: a
      // stop ends it between them, as it ends a wait for the target.
      if (platform::WatchedStopRaised()) return SinkFailure{SinkFailure::Step::Write, platform::kErrorStopped};
      std::span<uint8_t> out = room;
      const StreamEncoder::Step step = encoder_->Encode(in, out, finish);
      if (step == StreamEncoder::Step::Failed) return SinkFailure{SinkFailure::Step::Write, EIO};
      const auto produced = static_cast<int64_t>(room.size() - out.size());
      if (produced > 0) {
        const int64_t written = io_.Write(room.data(), produced);
        bytesWritten_ += std::max<int64_t>(written, 0);
        if (bytesWritten_ > encoder_->HeaderBytes()) holdsData_ = true;
        if (written != produced) return SinkFailure{SinkFailure::Step::Write, io_.LastError()};
      }
      if (finish ? step == StreamEncoder::Step::Done : in.empty() && produced < static_cast<int64_t>(room.size()))
        return std::nullopt;
    }
  }

  platform::BlockIo& io_;
  std::unique_ptr<StreamEncoder> encoder_;
  std::atomic<bool> holdsData_ = false;
  int64_t bytesWritten_ = 0;           // by the stage
  std::optional<SinkFailure> result_;  // the stage's, read once its work is done
  Pipeline pipeline_;
  BoundedQueue<Work> work_{pipeline_, 1};
};

}  // namespace

std::unique_ptr<BlockSink> MakeEncodingSink(platform::BlockIo& io, std::unique_ptr<StreamEncoder> encoder) {
  return std::make_unique<EncodingSink>(io, std::move(encoder));
}

int EncoderThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace velkora
