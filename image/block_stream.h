#pragma once
// The two ends of a copy as the copy job drives them: a source that gives
// the block at a position, and a sink that takes it. The job keeps the loop,
// the block sizes, the stops, the salvage of unreadable sectors and the
// progress; each kind of endpoint keeps its format, its own ending and its
// own way of failing. A stream borrows the open handle it reads or writes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"

namespace velkora {

// What one read of a source brought.
struct SourceRead {
  int64_t bytes = 0;        // bytes now at the start of the block buffer
  int error = 0;            // the system's code of a failed seek or read, after `bytes` had come
  bool seekFailed = false;  // the position itself could not be reached
  std::string endLine;      // not empty: the source ends here, damaged or cut short, and this line says why
  bool ended = false;       // the source holds nothing after these bytes: the copy is whole
  // The whole block lies in a hole of a sparse file: it reads as zeros, and
  // nothing was put in the buffer (which holds whatever it held). Only for a
  // reader that asked for holes (BlockSource::ReportHoles).
  bool hole = false;
  // Not empty: the block's bytes, lent by the source in place of the buffer
  // (which it left alone) until its next Read. Only for a reader that asked
  // for them (BlockSource::BorrowBlocks).
  std::span<const uint8_t> lent;
};

// How far a source has been read, in its own bytes: for a source whose size
// shows only at its end, the compressed bytes consumed of the file's length.
struct SourceProgress {
  int64_t done = 0;
  int64_t total = 0;  // 0 when not known (a pipe)
};

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Gets ready before the first block. A failure's text is the line that
  // says what went wrong.
  virtual Status Start() { return {}; }
  // Reads the block at offset into the buffer: `wanted` bytes of an
  // addressable source, or the next block of one whose blocks are its own.
  // `scratch` is the job's record buffer, free for the source's use.
  virtual SourceRead Read(int64_t offset, int64_t wanted, std::span<uint8_t> buffer, std::span<uint8_t> scratch) = 0;
  // Whether blocks come as the source stored them (a compressed image's
  // records) rather than in the sizes the job asks for.
  virtual bool SizesItsOwnBlocks() const { return false; }
  // Whether the source is read strictly in sequence (a decoder, a pipe):
  // offsets are not looked at, and a sector cannot be read again.
  virtual bool Sequential() const { return SizesItsOwnBlocks(); }
  virtual SourceProgress Progress() const { return {}; }
  // What the copy asks while a read waits for a slow source (a pipe): when it
  // says stop, the read gives up with nothing.
  virtual void StopWhen(std::function<bool()> stopRequested) { (void)stopRequested; }
  // The smallest unit that can be read again on its own after a failure.
  virtual int64_t Granularity() const { return 1; }
  // For a source that decodes a container: the kind its first decoded bytes
  // say they are, an image still packed that would reach the target
  // compressed; nothing for anything else. Asked after Start and before the
  // first Read, it waits for those bytes (or the stop).
  virtual std::optional<ImageKind> PackedInside() { return std::nullopt; }
  // From now on a block that lies wholly in a hole of the source may come
  // as SourceRead::hole, unread, rather than as zeros in the buffer. A reader
  // that looks at every buffer it gets does not ask.
  virtual void ReportHoles() {}
  // Before Start: from then on a source that holds its blocks anyway (a
  // decoder) may lend them (SourceRead::lent) rather than copy them into the
  // buffer.
  virtual void BorrowBlocks() {}
};

// Why a sink could not take what it was given.
struct SinkFailure {
  enum class Step { Start, Seek, Write, Flush };
  Step step = Step::Write;
  int code = 0;
};

class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // Starts the target afresh for a new copy of `source` (a file is emptied,
  // a compressed image gets its header).
  virtual std::optional<SinkFailure> Start(const TDeviceTable& source) = 0;
  // Writes the block that begins at offset; `scratch` is the job's record
  // buffer, free for the sink's use.
  virtual std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block,
                                           std::span<uint8_t> scratch) = 0;
  // Writes a block of zeros that the source never read (a hole of a sparse
  // file): the target must come out as if Write had been given the zeros.
  // `block` is the job's buffer for it, of the block's length, its contents
  // left over; a sink that knows holes leaves it alone, any other gets it
  // filled with zeros.
  virtual std::optional<SinkFailure> WriteZeros(int64_t offset, std::span<uint8_t> block, std::span<uint8_t> scratch) {
    std::fill(block.begin(), block.end(), uint8_t{0});
    return Write(offset, block, scratch);
  }
  // The copy is whole: a container is closed (its end and checksum written,
  // a header that waits for the size completed). Not called for a copy that
  // ended early, whose target must not look whole.
  virtual std::optional<SinkFailure> Complete() { return std::nullopt; }
  // Puts everything written on the medium.
  virtual std::optional<SinkFailure> Flush() = 0;
  // Whether the target holds anything of the source now: a block, part of
  // one, or a whole record of a compressed image (a header alone is nothing).
  virtual bool HoldsData() const = 0;
};

// A sink that stands in front of another and passes everything on: what
// watches or records the writes derives from it and adds to Write. A block
// of zeros reaches the derived Write as zeros, so that it sees every byte.
class ForwardingSink : public BlockSink {
 public:
  explicit ForwardingSink(BlockSink& inner) : inner_(inner) {}
  std::optional<SinkFailure> Start(const TDeviceTable& source) override { return inner_.Start(source); }
  std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block,
                                   std::span<uint8_t> scratch) override {
    return inner_.Write(offset, block, scratch);
  }
  std::optional<SinkFailure> Complete() override { return inner_.Complete(); }
  std::optional<SinkFailure> Flush() override { return inner_.Flush(); }
  bool HoldsData() const override { return inner_.HoldsData(); }

 protected:
  BlockSink& inner_;
};

}  // namespace velkora
