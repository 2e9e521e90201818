#include "image/lz4_image.h"

#include <lz4.h>
#include <lz4frame.h>

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "image/content_signature.h"
#include "image/decoding_source.h"
#include "image/encoding_sink.h"
#include "image/stream_image.h"

namespace velkora {
namespace {

// Input taken in one step of the encoder: bounds the room its output needs.
constexpr size_t kStepBytes = size_t{1} << 20;
// Describing walks every block of every frame, one small read each: past
// this many (64 GiB in lz4's 4 MiB blocks) the size is left to show at the
// end rather than keep the source window waiting.
constexpr int64_t kMostBlocksWalked = 16384;
constexpr uint32_t kUncompressedBlockBit = 0x80000000u;

// As the lz4 command writes a frame: its fast level, blocks of 4 MiB each
// compressed on its own, and the checksum of the whole content at the end.
LZ4F_preferences_t Preferences(int64_t sourceBytes) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = LZ4F_max4MB;
  preferences.frameInfo.blockMode = LZ4F_blockIndependent;
  preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  // Recorded in the frame, so that a reader knows the size before the end.
  if (sourceBytes > 0) preferences.frameInfo.contentSize = static_cast<unsigned long long>(sourceBytes);
  preferences.compressionLevel = 1;
  return preferences;
}

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// What lz4 -l writes, the format of its first versions: the legacy magic
// number, then blocks of up to 8 MiB each compressed on its own, each after
// its compressed length; no checksum, no recorded size, no end mark. A
// length that is another frame's magic number begins that frame.
constexpr size_t kLegacyBlockBytes = size_t{8} << 20;
static_assert(kLz4LegacyLargestBlock == LZ4_COMPRESSBOUND(kLegacyBlockBytes));
constexpr uint32_t kLz4FrameMagicNumber = 0x184D2204u;

uint32_t LittleEndian32(std::span<const uint8_t> bytes) { return LittleEndian32(bytes.data()); }

// Moves up to `wanted` bytes from the front of `in` to the end of `into`;
// true when `into` then holds `wanted`.
bool Gather(std::vector<uint8_t>& into, size_t wanted, std::span<const uint8_t>& in) {
  const size_t take = std::min(in.size(), wanted - std::min(wanted, into.size()));
  into.insert(into.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
  in = in.subspan(take);
  return into.size() >= wanted;
}

// Frames one after the other, as lz4 -d reads them: frames of the current
// format (with skippable frames among them), decoded by the library's frame
// decoder, and legacy frames, whose blocks are decoded one by one.
class Lz4Decoder final : public StreamDecoder {
 public:
  Lz4Decoder() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) context_ = nullptr;
  }
  ~Lz4Decoder() override {
    if (context_) LZ4F_freeDecompressionContext(context_);
  }

  Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) override {
    if (!context_) return Step::Damaged;
    switch (part_) {
      case Part::Magic: return DecodeMagic(in, out, inputEnded);
      case Part::Frame: return DecodeFrame(in, out);
      case Part::Legacy: return DecodeLegacy(in, out, inputEnded);
    }
    return Step::Damaged;
  }

  // Frames follow one another (files joined by cat); each is told by its
  // magic number.
  bool StartNextStream() override { return true; }

 private:
  enum class Part { Magic, Frame, Legacy };

  // A frame's first four bytes say which format it is.
  Step DecodeMagic(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) {
    if (!Gather(word_, 4, in)) return inputEnded ? Step::Damaged : Step::More;
    return BeginFrame(in, out, inputEnded);
  }

  // With the magic number in word_.
  Step BeginFrame(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) {
    if (LittleEndian32(word_) == kLz4LegacyMagicNumber) {
      word_.clear();
      part_ = Part::Legacy;
      return DecodeLegacy(in, out, inputEnded);
    }
    // The frame decoder takes the magic number it was not shown.
    std::span<const uint8_t> magic(word_);
    part_ = Part::Frame;
    const Step step = DecodeFrame(magic, out);
    const bool taken = magic.empty();
    word_.clear();
    if (step == Step::Damaged || !taken) return Step::Damaged;
    return DecodeFrame(in, out);
  }

  Step DecodeFrame(std::span<const uint8_t>& in, std::span<uint8_t>& out) {
    size_t read = in.size(), written = out.size();
    const size_t hint = LZ4F_decompress(context_, out.data(), &written, in.data(), &read, nullptr);
    in = in.subspan(read);
    out = out.subspan(written);
    if (LZ4F_isError(hint)) return Step::Damaged;
    if (hint != 0) return Step::More;
    part_ = Part::Magic;
    return Step::StreamEnd;
  }

  // Hands out the block decoded last, then takes the next block's length
  // and the block; the end of the input after a whole block ends the frame.
  Step DecodeLegacy(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) {
    for (;;) {
      HandOn(out);
      if (decodedFrom_ < decoded_.size()) return Step::More;
      if (!blockBytes_) {
        if (!Gather(word_, 4, in)) {
          if (!inputEnded) return Step::More;
          if (!word_.empty()) return Step::Damaged;
          part_ = Part::Magic;
          return Step::StreamEnd;
        }
        const uint32_t length = LittleEndian32(word_);
        if (length == kLz4LegacyMagicNumber || length == kLz4FrameMagicNumber || IsSkippableFrameMagic(length))
          return BeginFrame(in, out, inputEnded);
        word_.clear();
        if (length == 0 || length > kLz4LegacyLargestBlock) return Step::Damaged;
        blockBytes_ = length;
        block_.clear();
      }
      if (!Gather(block_, *blockBytes_, in)) return inputEnded ? Step::Damaged : Step::More;
      blockBytes_.reset();
      decoded_.resize(kLegacyBlockBytes);
      const int got =
          LZ4_decompress_safe(reinterpret_cast<const char*>(block_.data()), reinterpret_cast<char*>(decoded_.data()),
                              static_cast<int>(block_.size()), static_cast<int>(decoded_.size()));
      if (got < 0) return Step::Damaged;
      decoded_.resize(static_cast<size_t>(got));
      decodedFrom_ = 0;
    }
  }

  void HandOn(std::span<uint8_t>& out) {
    const size_t bytes = std::min(out.size(), decoded_.size() - decodedFrom_);
    if (bytes == 0) return;
    std::memcpy(out.data(), decoded_.data() + decodedFrom_, bytes);
    decodedFrom_ += bytes;
    out = out.subspan(bytes);
  }

  LZ4F_dctx* context_ = nullptr;
  Part part_ = Part::Magic;
  std::vector<uint8_t> word_;           // a magic number or a legacy block's length, as it comes
  std::optional<uint32_t> blockBytes_;  // the legacy block being gathered: its length
  std::vector<uint8_t> block_;
  std::vector<uint8_t> decoded_;  // the legacy block decoded last, handed on from decodedFrom_
  size_t decodedFrom_ = 0;
};

// Compresses into a buffer of its own, sized for the largest step, and hands
// that on in whatever room it is given: a frame's blocks and its end take up
// to 4 MiB at once.
class Lz4Encoder final : public StreamEncoder {
 public:
  ~Lz4Encoder() override {
    if (context_) LZ4F_freeCompressionContext(context_);
  }

  bool Begin(int64_t sourceBytes) override {
    if (!context_ && LZ4F_isError(LZ4F_createCompressionContext(&context_, LZ4F_VERSION))) {
      context_ = nullptr;
      return false;
    }
    preferences_ = Preferences(sourceBytes);
    staged_.resize(std::max<size_t>(LZ4F_compressBound(kStepBytes, &preferences_), LZ4F_HEADER_SIZE_MAX));
    ended_ = false;
    return Stage(LZ4F_compressBegin(context_, staged_.data(), staged_.size(), &preferences_));
  }

  Step Encode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool finish) override {
    for (;;) {
      HandOn(out);
      if (stagedFrom_ < stagedTo_) return Step::More;  // the room is full
      if (!in.empty()) {
        const size_t step = std::min(in.size(), kStepBytes);
        if (!Stage(LZ4F_compressUpdate(context_, staged_.data(), staged_.size(), in.data(), step, nullptr)))
          return Step::Failed;
        in = in.subspan(step);
      } else if (finish && !ended_) {
        if (!Stage(LZ4F_compressEnd(context_, staged_.data(), staged_.size(), nullptr))) return Step::Failed;
        ended_ = true;
      } else {
        return finish ? Step::Done : Step::More;
      }
    }
  }

 private:
  // Takes a step's output, at the start of the staging buffer.
  bool Stage(size_t produced) {
    if (LZ4F_isError(produced)) return false;
    stagedFrom_ = 0;
    stagedTo_ = produced;
    return true;
  }

  void HandOn(std::span<uint8_t>& out) {
    const size_t bytes = std::min(out.size(), stagedTo_ - stagedFrom_);
    std::memcpy(out.data(), staged_.data() + stagedFrom_, bytes);
    stagedFrom_ += bytes;
    out = out.subspan(bytes);
  }

  LZ4F_cctx* context_ = nullptr;
  LZ4F_preferences_t preferences_{};
  std::vector<uint8_t> staged_;
  size_t stagedFrom_ = 0, stagedTo_ = 0;
  bool ended_ = false;
};

// Reads exactly into, from offset at; false at the end of the file or on an error.
bool ReadAt(platform::FileHandle& file, int64_t at, std::span<uint8_t> into) {
  const auto wanted = static_cast<int64_t>(into.size());
  return file.SeekAbsolute(at) == at && file.Read(into.data(), wanted) == wanted;
}

// The sum of the content sizes the frames record: nothing when a frame
// records none, or the frames do not end exactly where the file does.
// Skippable frames are passed over by their lengths, data blocks by theirs.
std::optional<int64_t> RecordedSize(platform::FileHandle& file, LZ4F_dctx* context) {
  const int64_t length = file.Size();
  int64_t at = 0, total = 0, steps = 0;
  while (at < length) {
    if (++steps > kMostBlocksWalked) return std::nullopt;
    std::array<uint8_t, LZ4F_HEADER_SIZE_MAX> header{};
    const size_t available = static_cast<size_t>(std::min<int64_t>(length - at, header.size()));
    if (!ReadAt(file, at, std::span(header).first(available)) || available < kSkippableHeaderBytes) return std::nullopt;
    if (IsSkippableFrameMagic(LittleEndian32(header.data()))) {
      at += int64_t{kSkippableHeaderBytes} + LittleEndian32(header.data() + 4);
      continue;
    }
    LZ4F_resetDecompressionContext(context);
    LZ4F_frameInfo_t frame{};
    size_t headerBytes = available;
    if (LZ4F_isError(LZ4F_getFrameInfo(context, &frame, header.data(), &headerBytes)) || frame.contentSize == 0 ||
        frame.contentSize > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max() - total))
      return std::nullopt;
    total += static_cast<int64_t>(frame.contentSize);
    at += static_cast<int64_t>(headerBytes);
    const int64_t checksumBytes = frame.blockChecksumFlag == LZ4F_blockChecksumEnabled ? 4 : 0;
    for (std::array<uint8_t, 4> word{};;) {
      if (!ReadAt(file, at, word)) return std::nullopt;
      at += 4;
      const uint32_t mark = LittleEndian32(word.data());
      if (mark == 0) break;  // the frame's end
      const uint32_t block = mark & ~kUncompressedBlockBit;
      if (++steps > kMostBlocksWalked || block > (uint32_t{4} << 20)) return std::nullopt;
      at += block + checksumBytes;
    }
    at += frame.contentChecksumFlag == LZ4F_contentChecksumEnabled ? 4 : 0;
  }
  if (at != length) return std::nullopt;
  return total;
}

}  // namespace

Result<TDeviceTable> DescribeLz4Image(platform::FileHandle& file, const std::string& path) {
  LZ4F_dctx* context = nullptr;
  std::optional<int64_t> size;
  if (!LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
    size = RecordedSize(file, context);
    LZ4F_freeDecompressionContext(context);
  }
  file.SeekAbsolute(0);
  return ContainedImageEntry(kLz4Kind, "lz4", path, size.value_or(kUnknownSize));
}

std::unique_ptr<BlockSource> MakeLz4Source(const TDeviceTable&, platform::BlockIo& io) {
  return MakeDecodingSource(io, std::make_unique<Lz4Decoder>(), ContainerBytes(io));
}

std::unique_ptr<BlockSink> MakeLz4Sink(const TDeviceTable&, platform::BlockIo& io) {
  return MakeEncodingSink(io, std::make_unique<Lz4Encoder>());
}

}  // namespace velkora
