#include "image/zstd_image.h"

#include <zstd.h>

#include <array>

#include "image/decoding_source.h"
#include "image/encoding_sink.h"
#include "image/stream_image.h"

namespace velkora {
namespace {

constexpr int kLevel = 1;
// Frames that need a window larger than this (128 MiB) are refused as
// damaged rather than taking the memory.
constexpr int kLargestWindowLog = 27;

class ZstdDecoder final : public StreamDecoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDCtx()) {
    ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kLargestWindowLog);
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(stream_); }

  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool) override {
    if (!stream_) return Step::Damaged;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const size_t rc = ZSTD_decompressStream(stream_, &output, &input);
    in = in.subspan(input.pos);
    out = out.subspan(output.pos);
    if (ZSTD_isError(rc)) return Step::Damaged;
    return rc == 0 ? Step::StreamEnd : Step::More;
  }

  // Frames follow one another; the decoder starts each by itself.
  bool StartNextStream() override { return true; }

 private:
  ZSTD_DCtx* stream_;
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
    if (sourceBytes >= 0) ZSTD_CCtx_setPledgedSrcSize(stream_, static_cast<unsigned long long>(sourceBytes));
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
  // A frame header takes at most 18 bytes.
  std::array<uint8_t, 18> header{};
  const int64_t got = file.SeekAbsolute(0) == 0 ? file.Read(header.data(), static_cast<int64_t>(header.size())) : 0;
  const unsigned long long size = ZSTD_getFrameContentSize(header.data(), static_cast<size_t>(got));
  const bool recorded = size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR;
  file.SeekAbsolute(0);
  return ContainedImageEntry(ImageKind::Zstd, "zstd", path, recorded ? static_cast<int64_t>(size) : kUnknownSize);
}

std::unique_ptr<BlockSource> MakeZstdSource(const TDeviceTable&, platform::BlockIo& io) {
  return MakeDecodingSource(io, std::make_unique<ZstdDecoder>(), ContainerBytes(io));
}

std::unique_ptr<BlockSink> MakeZstdSink(const TDeviceTable&, platform::BlockIo& io) {
  return MakeEncodingSink(io, std::make_unique<ZstdEncoder>());
}

}  // namespace velkora
