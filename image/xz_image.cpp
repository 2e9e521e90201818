#include "image/xz_image.h"

#include <lzma.h>

#include <vector>

#include "image/decoding_source.h"
#include "image/encoding_sink.h"
#include "image/stream_image.h"

namespace velkora {
namespace {

// Memory the container's coders may take: what keeps the whole program
// within 256 MiB beside the copy's own 96 MiB of buffers.
constexpr uint64_t kCoderMemory = uint64_t{140} << 20;
// Preset 3 on two threads fits that; preset 6, xz's own default, takes
// about 330 MiB on two threads.
constexpr uint32_t kPreset = 3;

lzma_action ActionOf(bool finish) { return finish ? LZMA_FINISH : LZMA_RUN; }

// Runs the coder over what it is given, moving both spans.
lzma_ret Code(lzma_stream& stream, std::span<const uint8_t>& in, std::span<uint8_t>& out, lzma_action action) {
  stream.next_in = in.data();
  stream.avail_in = in.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  const lzma_ret rc = lzma_code(&stream, action);
  in = in.subspan(in.size() - stream.avail_in);
  out = out.subspan(out.size() - stream.avail_out);
  return rc;
}

class XzDecoder final : public StreamDecoder {
 public:
  XzDecoder() {
    lzma_mt options{};
    options.flags = LZMA_CONCATENATED;
    options.threads = static_cast<uint32_t>(EncoderThreads());
    options.memlimit_threading = kCoderMemory;
    options.memlimit_stop = kCoderMemory;
    ready_ = lzma_stream_decoder_mt(&stream_, &options) == LZMA_OK;
  }
  ~XzDecoder() override { lzma_end(&stream_); }

  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) override {
    if (!ready_) return Step::Damaged;
    const lzma_ret rc = Code(stream_, in, out, ActionOf(inputEnded));
    if (rc == LZMA_STREAM_END) return Step::StreamEnd;
    return rc == LZMA_OK || rc == LZMA_BUF_ERROR ? Step::More : Step::Damaged;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
};

constexpr uint32_t kStepTimeoutMs = 100;

class XzEncoder final : public StreamEncoder {
 public:
  ~XzEncoder() override { lzma_end(&stream_); }

  bool Begin(int64_t) override {
    lzma_end(&stream_);
    stream_ = LZMA_STREAM_INIT;
    lzma_mt options{};
    options.preset = kPreset;
    options.check = LZMA_CHECK_CRC64;
    options.threads = static_cast<uint32_t>(EncoderThreads());
    // The threads may work for seconds on a block before anything comes
    // out: a step gives up waiting for them this often, so that a stop is
    // seen between steps.
    options.timeout = kStepTimeoutMs;
    while (options.threads > 1 && lzma_stream_encoder_mt_memusage(&options) > kCoderMemory) --options.threads;
    return lzma_stream_encoder_mt(&stream_, &options) == LZMA_OK;
  }

  // The stream header comes out at once; the first block only when it is whole.
  int64_t HeaderBytes() const override { return LZMA_STREAM_HEADER_SIZE; }

  Step Encode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool finish) override {
    const lzma_ret rc = Code(stream_, in, out, ActionOf(finish));
    if (rc == LZMA_STREAM_END) return Step::Done;
    return rc == LZMA_OK || rc == LZMA_BUF_ERROR ? Step::More : Step::Failed;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The uncompressed size from the index of every stream in the file, read
// from its end; nothing when the file is damaged or cut short.
std::optional<int64_t> IndexedSize(platform::FileHandle& file) {
  const int64_t length = file.Size();
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (length <= 0 || lzma_file_info_decoder(&stream, &index, kCoderMemory, static_cast<uint64_t>(length)) != LZMA_OK)
    return std::nullopt;
  std::vector<uint8_t> input(size_t{1} << 16);
  std::optional<int64_t> size;
  int64_t position = 0;
  for (bool working = file.SeekAbsolute(0) == 0; working;) {
    const int64_t got = file.Read(input.data(), static_cast<int64_t>(input.size()));
    position += got;
    stream.next_in = input.data();
    stream.avail_in = static_cast<size_t>(got);
    const lzma_ret rc = lzma_code(&stream, LZMA_RUN);
    if (rc == LZMA_SEEK_NEEDED) {
      position = static_cast<int64_t>(stream.seek_pos);
      working = file.SeekAbsolute(position) == position;
    } else if (rc == LZMA_STREAM_END) {
      size = static_cast<int64_t>(lzma_index_uncompressed_size(index));
      working = false;
    } else {
      working = rc == LZMA_OK && got > 0;
    }
  }
  if (index) lzma_index_end(index, nullptr);
  lzma_end(&stream);
  file.SeekAbsolute(0);
  return size;
}

}  // namespace

Result<TDeviceTable> DescribeXzImage(platform::FileHandle& file, const std::string& path) {
  return ContainedImageEntry(ImageKind::Xz, "xz", path, IndexedSize(file).value_or(kUnknownSize));
}

std::unique_ptr<BlockSource> MakeXzSource(const TDeviceTable&, platform::BlockIo& io) {
  return MakeDecodingSource(io, std::make_unique<XzDecoder>(), ContainerBytes(io));
}

std::unique_ptr<BlockSink> MakeXzSink(const TDeviceTable&, platform::BlockIo& io) {
  return MakeEncodingSink(io, std::make_unique<XzEncoder>());
}

}  // namespace velkora
