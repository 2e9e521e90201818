#include "image/gzip_image.h"

#include <zlib.h>

#include <algorithm>

#include "image/decoding_source.h"
#include "image/encoding_sink.h"
#include "image/stream_image.h"

namespace velkora {
namespace {

// 15 bits of window, and 16 for the gzip wrapper rather than zlib's.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kLevel = 6;

// Runs one step of inflate or deflate over what it is given, moving both spans.
int Step(z_stream& stream, int (*code)(z_streamp, int), std::span<const uint8_t>& in, std::span<uint8_t>& out,
         int flush) {
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = code(&stream, flush);
  in = in.subspan(in.size() - stream.avail_in);
  out = out.subspan(out.size() - stream.avail_out);
  return rc;
}

class GzipDecoder final : public StreamDecoder {
 public:
  GzipDecoder() { ready_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK; }
  ~GzipDecoder() override { inflateEnd(&stream_); }

  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) override {
    if (!ready_) return Step::Damaged;
    if (afterMember_ && !in.empty() && in.front() == 0) padded_ = true;
    if (padded_) return SkipPadding(in, inputEnded);
    if (!in.empty()) afterMember_ = false;
    const int rc = velkora::Step(stream_, inflate, in, out, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) return Step::StreamEnd;
    return rc == Z_OK || rc == Z_BUF_ERROR ? Step::More : Step::Damaged;
  }

  // A gzip file may be several members one after the other (pigz, cat).
  bool StartNextStream() override {
    afterMember_ = true;
    return inflateReset(&stream_) == Z_OK;
  }

 private:
  // Tape and block tools fill the last block with zeros after the last
  // member, and gzip takes the file as whole: zeros up to the end are no
  // damage. Anything after them is.
  Step SkipPadding(std::span<const uint8_t>& in, bool inputEnded) {
    const auto firstNonZero = std::find_if(in.begin(), in.end(), [](uint8_t byte) { return byte != 0; });
    const bool more = firstNonZero != in.end();
    in = in.subspan(static_cast<size_t>(firstNonZero - in.begin()));
    if (more) return Step::Damaged;
    return inputEnded ? Step::StreamEnd : Step::More;
  }

  z_stream stream_{};
  bool ready_ = false;
  bool afterMember_ = false;  // a member ended; what follows has not shown yet
  bool padded_ = false;       // zeros followed the last member
};

class GzipEncoder final : public StreamEncoder {
 public:
  ~GzipEncoder() override {
    if (ready_) deflateEnd(&stream_);
  }

  bool Begin(int64_t) override {
    if (ready_) return deflateReset(&stream_) == Z_OK && deflateSetHeader(&stream_, &header_) == Z_OK;
    ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_ && deflateSetHeader(&stream_, &header_) == Z_OK;
  }

  Step Encode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool finish) override {
    // zlib counts in 32 bits: large blocks go in pieces.
    std::span<const uint8_t> piece = in.first(std::min<size_t>(in.size(), size_t{1} << 30));
    const size_t before = piece.size();
    const int rc = velkora::Step(stream_, deflate, piece, out, finish ? Z_FINISH : Z_NO_FLUSH);
    in = in.subspan(before - piece.size());
    if (rc == Z_STREAM_END) return Step::Done;
    return rc == Z_OK || rc == Z_BUF_ERROR ? Step::More : Step::Failed;
  }

 private:
  // The header names Unix as the system (zlib's own choice on Linux, not on
  // Windows), no name and no time, so that both write the same bytes.
  static constexpr int kUnixSystem = 3;
  gz_header header_{.os = kUnixSystem};
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

// No size is described: the last four bytes are only the last member's
// size, modulo 4 GiB, and whether the file is one member shows only when it
// is decoded. A size shown would be a size agreed to that the file need not
// keep (see image/recorded_size.h).
Result<TDeviceTable> DescribeGzipImage(platform::FileHandle&, const std::string& path) {
  return ContainedImageEntry(ImageKind::Gzip, "gzip", path, kUnknownSize);
}

std::unique_ptr<BlockSource> MakeGzipSource(const TDeviceTable&, platform::BlockIo& io) {
  return MakeDecodingSource(io, std::make_unique<GzipDecoder>(), ContainerBytes(io));
}

std::unique_ptr<BlockSink> MakeGzipSink(const TDeviceTable&, platform::BlockIo& io) {
  return MakeEncodingSink(io, std::make_unique<GzipEncoder>());
}

}  // namespace velkora
