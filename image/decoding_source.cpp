#include "image/decoding_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/pipeline.h"
#include "image/content_signature.h"
#include "image/image_kinds.h"

namespace velkora {
namespace {

constexpr size_t kInputBytes = size_t{1} << 20;
constexpr size_t kChunkBytes = size_t{1} << 20;
// Decoded data held ahead of the copy: enough to keep the writer busy while
// the decoder works, little enough to keep the program small.
constexpr size_t kChunksAhead = 8;

// What the decoding stage found when it stopped.
struct Ending {
  std::string damage;  // the decoder's failure line, when the container is damaged
  int error = 0;       // a failed read of the container
};

// The decoder is a stage of its own ahead of the copy: it reads the
// container, decodes it and hands the chunks over, until the end, damage, a
// read error, or the copy goes.
class DecodingSource final : public BlockSource {
 public:
  DecodingSource(platform::BlockIo& io, std::unique_ptr<StreamDecoder> decoder, int64_t containerBytes)
      : io_(io), decoder_(std::move(decoder)), containerBytes_(containerBytes) {}

  ~DecodingSource() override { pipeline_.StopAndWait(); }

  Status Start() override {
    pipeline_.Start([this] { Decode(); });
    return {};
  }

  SourceRead Read(int64_t, int64_t wanted, std::span<uint8_t> buffer, std::span<uint8_t>) override {
    int64_t copied = 0;
    while (copied < wanted && TakeChunk()) {
      const auto take =
          static_cast<size_t>(std::min<int64_t>(wanted - copied, static_cast<int64_t>(chunk_.size() - chunkRead_)));
      std::memcpy(buffer.data() + copied, chunk_.data() + chunkRead_, take);
      copied += static_cast<int64_t>(take);
      chunkRead_ += take;
    }
    SourceRead read;
    read.bytes = copied;
    // Once every chunk is taken, what ended the decoding is this read's
    // ending: a failure of the stage, or what it found.
    if (chunkRead_ < chunk_.size() || !ready_.Empty()) return read;
    if (const std::string failure = pipeline_.FailureText(); !failure.empty()) {
      read.endLine = StageFailureLine(failure);
    } else if (!ready_.Drained()) {
      return read;
    } else if (ending_.error != 0) {
      read.error = ending_.error;
    } else if (!ending_.damage.empty()) {
      read.endLine = ending_.damage;
    } else {
      read.ended = true;
    }
    return read;
  }

  bool Sequential() const override { return true; }

  std::optional<ImageKind> PackedInside() override {
    // Chunks are handed over full, or at the end: the first holds the start.
    if (!TakeChunk()) return std::nullopt;
    const std::span<const uint8_t> first(chunk_);
    return KindByContent(first.first(std::min<size_t>(first.size(), kSignatureBytes)));
  }

  SourceProgress Progress() const override { return {consumed_.load(), containerBytes_}; }

  void StopWhen(std::function<bool()> stopRequested) override { stopRequested_ = std::move(stopRequested); }

 private:
  // Makes chunk_ one with bytes not yet read, waiting for the decoder; false
  // when none comes (the end, or a stop).
  bool TakeChunk() {
    if (chunkRead_ < chunk_.size()) return true;
    std::optional<std::vector<uint8_t>> next = ready_.Pop(stopRequested_);
    chunk_ = next ? std::move(*next) : std::vector<uint8_t>();
    chunkRead_ = 0;
    return !chunk_.empty();
  }

  void Decode() {
    const Ending ending = DecodeAll();
    // Written before the queue closes, read only after it drained.
    ending_ = ending;
    ready_.Close();
  }

  Ending DecodeAll() {
    std::vector<uint8_t> input(kInputBytes);
    std::span<const uint8_t> pending;
    bool inputEnded = false;
    bool streamEnded = false;
    std::vector<uint8_t> chunk;
    Ending ending;
    while (true) {
      if (pending.empty() && !inputEnded) {
        const int64_t got = io_.Read(input.data(), static_cast<int64_t>(input.size()));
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
      if (chunkFill_ == chunk.size() && !HandOver(chunk)) return ending;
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
    if (chunkFill_ > 0) HandOver(chunk);
    return ending;
  }

  // Hands a chunk's decoded bytes over, waiting for room; false once the copy has gone.
  bool HandOver(std::vector<uint8_t>& chunk) {
    chunk.resize(chunkFill_);
    chunkFill_ = 0;
    const bool taken = ready_.Push(std::move(chunk));
    chunk.clear();
    return taken;
  }

  platform::BlockIo& io_;
  std::unique_ptr<StreamDecoder> decoder_;
  const int64_t containerBytes_;
  std::function<bool()> stopRequested_;
  std::atomic<int64_t> consumed_ = 0;
  size_t chunkFill_ = 0;  // the decoding stage only
  Ending ending_;         // the decoding stage's, until the queue drained

  std::vector<uint8_t> chunk_;  // the copy's, read up to chunkRead_
  size_t chunkRead_ = 0;
  Pipeline pipeline_;
  BoundedQueue<std::vector<uint8_t>> ready_{pipeline_, kChunksAhead};
};

}  // namespace

std::unique_ptr<BlockSource> MakeDecodingSource(platform::BlockIo& io, std::unique_ptr<StreamDecoder> decoder,
                                                int64_t containerBytes) {
  return std::make_unique<DecodingSource>(io, std::move(decoder), containerBytes);
}

}  // namespace velkora
