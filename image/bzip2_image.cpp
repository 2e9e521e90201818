/*
 * Presents a bzip2 file as a raw image of unknown size and decodes it as it is read. The decoding
 * source is handed a decoder that keeps the library's state between calls, moves the caller's
 * spans past what was used, and can begin again for a following stream.
 */
#include "image/bzip2_image.h"

#include <bzlib.h>

#include "image/decoding_source.h"
#include "image/stream_image.h"

namespace velkora {
namespace {

class Bzip2Decoder final : public StreamDecoder {
 public:
  Bzip2Decoder() { ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }

  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool) override {
    if (!ready_) return Step::Damaged;
    // bzip2 counts in 32 bits and never writes through next_in.
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    // A 3 GiB span is offered as 1 GiB; the other 2 GiB stay in the span for later calls.
    stream_.avail_in = static_cast<unsigned>(std::min<size_t>(in.size(), size_t{1} << 30));
    stream_.next_out = reinterpret_cast<char*>(out.data());
    stream_.avail_out = static_cast<unsigned>(std::min<size_t>(out.size(), size_t{1} << 30));
    const size_t inBefore = stream_.avail_in, outBefore = stream_.avail_out;
    const int rc = BZ2_bzDecompress(&stream_);
    in = in.subspan(inBefore - stream_.avail_in);
    out = out.subspan(outBefore - stream_.avail_out);
    if (rc == BZ_STREAM_END) return Step::StreamEnd;
    // Input that stops mid-stream still yields BZ_OK, so truncation comes back as More, not
    // Damaged.
    return rc == BZ_OK ? Step::More : Step::Damaged;
  }

  // Parallel compressors write one stream after another.
  bool StartNextStream() override {
    BZ2_bzDecompressEnd(&stream_);
    // Null allocator fields make bzip2 use malloc and free.
    stream_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return ready_;
  }

 private:
  bz_stream stream_{};
  bool ready_ = false;
};

}  // namespace

Result<TDeviceTable> DescribeBzip2Image(platform::FileHandle&, const std::string& path) {
  return ContainedImageEntry(ImageKind::Bzip2, "bzip2", path, kUnknownSize);
}

std::unique_ptr<BlockSource> MakeBzip2Source(const TDeviceTable&, platform::BlockIo& io) {
  return MakeDecodingSource(io, std::make_unique<Bzip2Decoder>(), ContainerBytes(io));
}

}  // namespace velkora
