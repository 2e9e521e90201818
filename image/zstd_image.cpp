#include "image/zstd_image.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/decoding_source.h"
#include "image/encoding_sink.h"
#include "image/recorded_size.h"
#include "image/stream_image.h"
#include "image/zstd_frames.h"

namespace velkora {
namespace {

constexpr int kLevel = 1;

class ZstdDecoder final : public StreamDecoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDCtx()) {
    ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kZstdLargestWindowLog);
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(stream_); }

  // A call that fails does not say what it decoded before the failure, so
  // each call must have nothing to lose but the block that failed. The
  // decoder is given at most a block at a time (its own hint says how much
  // that is, with the next block's head, which is held back for the next
  // call), and new input only once it has handed out all it holds.
  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool) override {
    if (!stream_) return Step::Damaged;
    while (!out.empty()) {
      const size_t feed = holdsOutput_ ? 0 : std::min(in.size(), nextFeed_);
      KeepFrameHead(in.first(feed));
      ZSTD_inBuffer input{in.data(), feed, 0};
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const size_t rc = ZSTD_decompressStream(stream_, &output, &input);
      in = in.subspan(input.pos);
      out = out.subspan(output.pos);
      frameRead_ += input.pos;
      if (ZSTD_isError(rc)) return Failed(rc);
      // A full output may leave decoded bytes inside; room to spare says all are out.
      holdsOutput_ = out.empty();
      if (rc == 0) {
        StartFrame();
        return Step::StreamEnd;
      }
      nextFeed_ = rc > kBlockHeadBytes ? rc - kBlockHeadBytes : rc;
      const bool moved = input.pos > 0 || output.pos > 0;
      if (in.empty() || (feed > 0 && !moved)) break;
    }
    return Step::More;
  }

  // Frames follow one another; the decoder starts each by itself.
  bool StartNextStream() override { return true; }

  std::string FailureLine() const override { return failureLine_; }

 private:
  // Enough of a frame's start for its header to be read and the first call
  // to stop before the first block.
  static constexpr size_t kFrameStartBytes = 5;
  static constexpr size_t kBlockHeadBytes = 3;

  void StartFrame() {
    nextFeed_ = kFrameStartBytes;
    frameRead_ = 0;
    frameHead_.clear();
  }

  // The frame's header, kept to name the window a refused frame needs.
  void KeepFrameHead(std::span<const uint8_t> feed) {
    if (frameRead_ >= kZstdFrameHeaderMaxBytes) return;
    const size_t wanted = std::min(feed.size(), kZstdFrameHeaderMaxBytes - frameRead_);
    frameHead_.resize(frameRead_);
    frameHead_.insert(frameHead_.end(), feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(wanted));
  }

  Step Failed(size_t rc) {
    const std::optional<ZstdFrameHeader> header = ParseZstdFrameHeader(frameHead_);
    if (!header) return Step::Damaged;
    if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
      failureLine_ = ZstdWindowRefusal(header->windowBytes);
    // The decoder stops where a frame's recorded size ends, and the frame goes on.
    if (ZSTD_getErrorCode(rc) == ZSTD_error_dstSize_tooSmall && header->contentBytes &&
        *header->contentBytes <= static_cast<uint64_t>(INT64_MAX))
      failureLine_ = PastRecordedSizeLine(static_cast<int64_t>(*header->contentBytes), "frame");
    return Step::Damaged;
  }

  ZSTD_DCtx* stream_;
  size_t nextFeed_ = kFrameStartBytes;  // what the next call is given at most
  bool holdsOutput_ = false;
  size_t frameRead_ = 0;  // bytes of the current frame given to the decoder
  std::vector<uint8_t> frameHead_;
  std::string failureLine_ = kCorruptedStreamLine;
};

class ZstdEncoder final : public StreamEncoder {
 public:
  ~ZstdEncoder() override { ZSTD_freeCCtx(stream_); }

  bool Begin(int64_t sourceBytes) override {
    if (!stream_) stream_ = ZSTD_createCCtx();
    if (!stream_) return false;
    ZSTD_CCtx_reset(stream_, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(stream_, ZSTD_c_compressionLevel, kLevel);
    ZSTD_CCtx_setParameter(stream_, ZSTD_c_checksumFlag, 1);
    const int threads = EncoderThreads();
    if (threads > 1) ZSTD_CCtx_setParameter(stream_, ZSTD_c_nbWorkers, threads);
    // Recorded in the frame, so that a reader knows the size before the end.
    if (sourceBytes != kUnknownSize) ZSTD_CCtx_setPledgedSrcSize(stream_, static_cast<unsigned long long>(sourceBytes));
    return true;
  }

  Step Encode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool finish) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const size_t rc = ZSTD_compressStream2(stream_, &output, &input, finish ? ZSTD_e_end : ZSTD_e_continue);
    in = in.subspan(input.pos);
    out = out.subspan(output.pos);
    if (ZSTD_isError(rc)) return Step::Failed;
    return finish && rc == 0 ? Step::Done : Step::More;
  }

 private:
  ZSTD_CCtx* stream_ = nullptr;
};

}  // namespace

Result<TDeviceTable> DescribeZstdImage(platform::FileHandle& file, const std::string& path) {
  const ZstdFileWalk walk = WalkZstdFrames(file);
  file.SeekAbsolute(0);
  if (walk.largestWindowBytes > kZstdLargestWindowBytes) return Failure{0, ZstdWindowRefusal(walk.largestWindowBytes)};
  return ContainedImageEntry(ImageKind::Zstd, "zstd", path, walk.contentBytes.value_or(kUnknownSize));
}

std::unique_ptr<BlockSource> MakeZstdSource(const TDeviceTable&, platform::BlockIo& io) {
  return MakeDecodingSource(io, std::make_unique<ZstdDecoder>(), ContainerBytes(io));
}

std::unique_ptr<BlockSink> MakeZstdSink(const TDeviceTable&, platform::BlockIo& io) {
  return MakeEncodingSink(io, std::make_unique<ZstdEncoder>());
}

}  // namespace velkora
