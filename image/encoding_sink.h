#pragma once
// A target written as a compressed container (zstd, xz, gzip, lz4), strictly
// in sequence, so that it can go to a file or a pipe alike. The container is
// closed only when the copy is whole: a copy that ended early leaves a
// container without its end, which every reader reports as cut short.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/endpoint_table.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

// One container format's encoder, driven in steps.
class StreamEncoder {
 public:
  enum class Step { More, Done, Failed };
  virtual ~StreamEncoder() = default;
  // Starts a new container for a source of `sourceBytes` (kUnknownSize when
  // not known); false when the encoder cannot be had (memory).
  virtual bool Begin(int64_t sourceBytes) = 0;
  // Encodes `in` into `out`, moving both past what was used. With `finish`,
  // also closes the container: Done once all of it is out.
  virtual Step Encode(std::span<const uint8_t>& in, std::span<uint8_t>& out, bool finish) = 0;
  // How many bytes the container holds before any of the source: a
  // container cut short within them holds nothing of it.
  virtual int64_t HeaderBytes() const { return 0; }
};

std::unique_ptr<BlockSink> MakeEncodingSink(platform::BlockIo& io, std::unique_ptr<StreamEncoder> encoder);

// Threads a container encoder may use: one per core.
int EncoderThreads();

}  // namespace velkora
