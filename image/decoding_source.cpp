#include "image/decoding_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "image/content_signature.h"
#include "image/image_kinds.h"

namespace velkora {
namespace {

constexpr size_t kInputBytes = size_t{1} << 20;
constexpr size_t kChunkBytes = size_t{1} << 20;
// Decoded data held ahead of the copy: enough to keep the writer busy while
// the decoder works, little enough to keep the program small.
constexpr size_t kChunksAhead = 8;
constexpr int kWaitSliceMs = 100;

// What the decoding thread found when it stopped.
struct Ending {
  bool reached = false;
  std::string damage;  // the decoder's failure line, when the container is damaged
  int error = 0;       // a failed read of the container
};

class DecodingSource final : public BlockSource {
 public:
  DecodingSource(platform::BlockIo& io, std::unique_ptr<StreamDecoder> decoder, int64_t containerBytes)
      : io_(io), decoder_(std::move(decoder)), containerBytes_(containerBytes) {}

  ~DecodingSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Status Start() override {
    thread_ = std::thread([this] { Decode(); });
    return {};
  }

  SourceRead Read(int64_t, int64_t wanted, std::span<uint8_t> buffer, std::span<uint8_t>) override {
    int64_t copied = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (copied < wanted) {
      if (ready_.empty()) {
        if (ending_.reached) break;
        changed_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
        if (ready_.empty() && !ending_.reached && stopRequested_ && stopRequested_()) return {};
        continue;
      }
      std::vector<uint8_t>& chunk = ready_.front();
      const auto take =
          static_cast<size_t>(std::min<int64_t>(wanted - copied, static_cast<int64_t>(chunk.size() - chunkRead_)));
      std::memcpy(buffer.data() + copied, chunk.data() + chunkRead_, take);
      copied += static_cast<int64_t>(take);
      chunkRead_ += take;
      if (chunkRead_ == chunk.size()) {
        ready_.pop_front();
        chunkRead_ = 0;
        changed_.notify_all();
      }
    }
    SourceRead read;
    read.bytes = copied;
    if (copied < wanted) {
      if (ending_.error != 0) {
        read.error = ending_.error;
      } else if (!ending_.damage.empty()) {
        read.endLine = ending_.damage;
      } else {
        read.ended = true;
      }
    } else if (ready_.empty() && ending_.reached && ending_.damage.empty() && ending_.error == 0) {
      read.ended = true;
    }
    return read;
  }

  bool Sequential() const override { return true; }

  std::optional<ImageKind> PackedInside() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Chunks are handed over full, or at the end: the first holds the start.
    while (ready_.empty() && !ending_.reached) {
      changed_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
      if (ready_.empty() && !ending_.reached && stopRequested_ && stopRequested_()) return std::nullopt;
    }
    if (ready_.empty()) return std::nullopt;
    const std::vector<uint8_t>& first = ready_.front();
    return KindByContent(std::span<const uint8_t>(first).first(std::min<size_t>(first.size(), kSignatureBytes)));
  }

  SourceProgress Progress() const override { return {consumed_.load(), containerBytes_}; }

  void StopWhen(std::function<bool()> stopRequested) override { stopRequested_ = std::move(stopRequested); }

 private:
  // The decoding thread: reads the container, decodes it into chunks and
  // hands them over, until the end, damage, a read error, or the copy goes.
  void Decode() {
    std::vector<uint8_t> input(kInputBytes);
    std::span<const uint8_t> pending;
    bool inputEnded = false;
    bool streamEnded = false;
    std::vector<uint8_t> chunk;
    Ending ending;
    while (true) {
      if (pending.empty() && !inputEnded) {
        const int64_t got = ReadInput(input);
        if (got < 0) return;  // the copy has gone
        if (got == 0 && io_.LastError() != 0) {
          ending.error = io_.LastError();
          break;
        }
        inputEnded = got == 0;
        pending = std::span<const uint8_t>(input.data(), static_cast<size_t>(got));
        consumed_ += got;
      }
      if (streamEnded) {
        // Nothing after the end is the end; anything else is another stream or damage.
        if (pending.empty()) {
          if (inputEnded) break;
          continue;
        }
        if (!decoder_->StartNextStream()) {
          ending.damage = decoder_->FailureLine();
          break;
        }
        streamEnded = false;
      }
      if (chunk.empty()) chunk.resize(kChunkBytes);
      std::span<uint8_t> room(chunk.data() + chunkFill_, chunk.size() - chunkFill_);
      const size_t inBefore = pending.size(), roomBefore = room.size();
      const StreamDecoder::Step step = decoder_->Decode(pending, room, inputEnded);
      chunkFill_ += roomBefore - room.size();
      if (chunkFill_ == chunk.size() && !HandOver(chunk)) return;
      if (step == StreamDecoder::Step::Damaged) {
        ending.damage = decoder_->FailureLine();
        break;
      }
      if (step == StreamDecoder::Step::StreamEnd) {
        streamEnded = true;
        continue;
      }
      // A decoder that can neither take input nor give output is stuck; with
      // the input used up, the container was cut short.
      if (pending.size() == inBefore && room.size() == roomBefore && (inputEnded || !pending.empty())) {
        ending.damage = decoder_->FailureLine();
        break;
      }
    }
    if (chunkFill_ > 0 && !HandOver(chunk)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ending.reached = true;
    ending_ = ending;
    changed_.notify_all();
  }

  // The next piece of the container; -1 once the copy has gone.
  int64_t ReadInput(std::vector<uint8_t>& input) {
    while (!io_.WaitForInput(kWaitSliceMs))
      if (Quitting()) return -1;
    return io_.Read(input.data(), static_cast<int64_t>(input.size()));
  }

  // Hands a chunk's decoded bytes over, waiting for room; false once the copy has gone.
  bool HandOver(std::vector<uint8_t>& chunk) {
    chunk.resize(chunkFill_);
    chunkFill_ = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return quit_ || ready_.size() < kChunksAhead; });
    if (quit_) return false;
    ready_.push_back(std::move(chunk));
    chunk.clear();
    changed_.notify_all();
    return true;
  }

  bool Quitting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_;
  }

  platform::BlockIo& io_;
  std::unique_ptr<StreamDecoder> decoder_;
  const int64_t containerBytes_;
  std::function<bool()> stopRequested_;
  std::atomic<int64_t> consumed_ = 0;
  size_t chunkFill_ = 0;  // decoding thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> ready_;
  size_t chunkRead_ = 0;
  Ending ending_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<BlockSource> MakeDecodingSource(platform::BlockIo& io, std::unique_ptr<StreamDecoder> decoder,
                                                int64_t containerBytes) {
  return std::make_unique<DecodingSource>(io, std::move(decoder), containerBytes);
}

}  // namespace velkora
