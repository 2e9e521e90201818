#pragma once
// A source that decodes a compressed container (gzip, xz, zstd, bzip2, lz4, a
// zip entry) as the copy reads it. The container is read strictly in sequence,
// from a file or a pipe, and decoded on a thread of its own ahead of the
// copy, so that decoding and writing the target overlap.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr char kCorruptedStreamLine[] = "Compressed source file is corrupted, aborting.";

// One container format, driven in steps by the decoding source.
class StreamDecoder {
 public:
  enum class Step {
    More,       // went on as far as the input or the room allowed
    StreamEnd,  // the stream ended; the input after it, if any, is left
    Damaged,    // the input is not this format, or its check failed
  };
  virtual ~StreamDecoder() = default;
  // Decodes what it can of `in` into `out`, moving both past what was used.
  // `inputEnded`: nothing follows `in`, the decoder may finish.
  virtual Step Decode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool inputEnded) = 0;
  // Gets ready for another stream following the one that ended (gzip and
  // bzip2 files may hold several); false where the format allows none, and
  // what follows is then damage.
  virtual bool StartNextStream() { return false; }
  // The line that ends the copy after Damaged: what was wrong.
  virtual std::string FailureLine() const { return kCorruptedStreamLine; }
};

// The source over the container on `io`; `containerBytes` is the container's
// length for the progress (0 when not known, as for a pipe). A damaged or
// cut-short container ends the copy with the decoder's failure line, after
// every byte decoded before the damage.
std::unique_ptr<BlockSource> MakeDecodingSource(platform::BlockIo& io, std::unique_ptr<StreamDecoder> decoder,
                                                int64_t containerBytes);

}  // namespace velkora
