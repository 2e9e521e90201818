#include "image/raw_image.h"

#include <algorithm>
#include <cstring>

#include "image/image_kinds.h"
#include "image/image_names.h"

namespace velkora {
namespace {

// A drive or a raw image file, read at the offsets the copy asks for; or a
// raw image coming down a pipe, read in sequence to its end.
class RawSource final : public BlockSource {
 public:
  explicit RawSource(platform::BlockIo& io) : io_(io), sequential_(!io.Seekable()) {}

  SourceRead Read(int64_t offset, int64_t wanted, std::span<uint8_t> buffer, std::span<uint8_t>) override {
    if (sequential_) return ReadOn(wanted, buffer);
    // A block that lies wholly in a hole of the file is not read at all.
    if (reportHoles_ && wanted > 0 && io_.DataFrom(offset) >= offset + wanted) return Hole(wanted);
    if (io_.SeekAbsolute(offset) != offset) return SeekFailed(io_.LastError());
    return ReadOn(wanted, buffer);
  }

  int64_t Granularity() const override { return io_.TransferGranularity(); }
  bool Sequential() const override { return sequential_; }
  void ReportHoles() override { reportHoles_ = true; }

 private:
  static SourceRead Hole(int64_t bytes) {
    SourceRead read;
    read.bytes = bytes;
    read.hole = true;
    return read;
  }

  static SourceRead SeekFailed(int code) {
    SourceRead read;
    read.error = code;
    read.seekFailed = true;
    return read;
  }

  SourceRead ReadOn(int64_t wanted, std::span<uint8_t> buffer) {
    const int64_t got = io_.Read(buffer.data(), wanted);
    // A short count without an error is the end of the data.
    const int error = got == wanted ? 0 : io_.LastError();
    SourceRead read;
    read.bytes = got;
    read.error = error;
    read.ended = sequential_ && got < wanted && error == 0;
    return read;
  }

  platform::BlockIo& io_;
  const bool sequential_;
  bool reportHoles_ = false;
};

// A stretch of zeros this long or longer in a new image file is left as a
// hole: the smallest block, so a block of zeros is never written.
constexpr int64_t kHolePiece = 65536;

bool IsAllZero(std::span<const uint8_t> bytes) {
  // Every byte equals its successor and the first is 0; memcmp is the
  // fastest scan the C library has.
  return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

class RawSink final : public BlockSink {
 public:
  RawSink(platform::BlockIo& io, bool isFile) : io_(io), isFile_(isFile) {}

  // The target file was created for this pair, so it holds only what an
  // earlier START wrote. Each job starts it anew: the file then holds exactly
  // the last job.
  std::optional<SinkFailure> Start(const TDeviceTable&) override {
    holdsData_ = false;
    fileEnd_ = 0;
    if (!isFile_ || !io_.Seekable() || (io_.Truncate(0) && io_.SeekAbsolute(0) == 0)) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Start, io_.LastError()};
  }

  std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block, std::span<uint8_t>) override {
    if (!Sparse()) return WriteRun(offset, block);
    // A new image file takes only its data, as a copy with holes does: runs
    // of zeros are skipped and the file is given its length after them.
    size_t at = 0;
    while (at < block.size()) {
      const size_t dataEnd = EndOfRun(block, at, false);
      if (dataEnd > at)
        if (auto failure = WriteRun(offset + Signed(at), block.subspan(at, dataEnd - at))) return failure;
      at = EndOfRun(block, dataEnd, true);
    }
    return ReachLength(offset + Signed(block.size()));
  }

  // A new image file leaves a hole where the source had one; a drive or a
  // pipe gets the zeros.
  std::optional<SinkFailure> WriteZeros(int64_t offset, std::span<uint8_t> block, std::span<uint8_t> scratch) override {
    if (!Sparse()) return BlockSink::WriteZeros(offset, block, scratch);
    return ReachLength(offset + Signed(block.size()));
  }

  std::optional<SinkFailure> Flush() override {
    if (io_.Flush()) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Flush, io_.LastError()};
  }

  bool HoldsData() const override { return holdsData_; }

 private:
  static int64_t Signed(size_t n) { return static_cast<int64_t>(n); }

  // A drive gets every byte; so does a pipe, which has no holes.
  bool Sparse() const { return isFile_ && io_.Seekable(); }

  // Where the run of pieces that are all zeros (or, with zeros false, that
  // are not) which starts at `at` ends.
  static size_t EndOfRun(std::span<const uint8_t> block, size_t at, bool zeros) {
    while (at < block.size()) {
      const size_t length = std::min(block.size() - at, static_cast<size_t>(kHolePiece));
      if (IsAllZero(block.subspan(at, length)) != zeros) break;
      at += length;
    }
    return at;
  }

  std::optional<SinkFailure> WriteRun(int64_t offset, std::span<const uint8_t> bytes) {
    // A pipe takes the blocks in the order they come, which is their order.
    if (io_.Seekable() && io_.SeekAbsolute(offset) != offset)
      return SinkFailure{SinkFailure::Step::Seek, io_.LastError()};
    const auto length = Signed(bytes.size());
    const int64_t written = io_.Write(bytes.data(), length);
    if (written > 0) holdsData_ = true;
    fileEnd_ = std::max(fileEnd_, offset + std::max<int64_t>(written, 0));
    if (written == length) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Write, io_.LastError()};
  }

  // Zeros at the end of what was copied are a hole the file must reach.
  std::optional<SinkFailure> ReachLength(int64_t end) {
    if (end <= fileEnd_) return std::nullopt;
    if (!io_.Truncate(end)) return SinkFailure{SinkFailure::Step::Write, io_.LastError()};
    fileEnd_ = end;
    holdsData_ = true;
    return std::nullopt;
  }

  platform::BlockIo& io_;
  bool isFile_;
  bool holdsData_ = false;
  int64_t fileEnd_ = 0;  // the length of a sparse file so far
};

}  // namespace

Result<TDeviceTable> DescribeRawImage(platform::FileHandle& file, const std::string& path) {
  const int64_t length = file.Size();
  if (length < 0) return Failure{file.LastError(), kUnreadableImageText};
  if (length == 0) return Failure{0, kUnreadableImageText};
  TDeviceTable entry;
  entry.IsFile = true;
  entry.FilePath = path;
  entry.FileSize = length;
  entry.Kind = ImageKind::Raw;
  TIdentifyDeviceData& id = entry.IdentifyData;
  id.Model = "RAW " + FileNameOf(path);
  id.LBA = length / kImageSectorSize + (length % kImageSectorSize != 0 ? 1 : 0);
  id.SectorSize = kImageSectorSize;
  id.BusType = kRawImageBusType;
  id.MaximumSectorsTransfer = kRawImageMaximumSectorsTransfer;
  return entry;
}

std::unique_ptr<BlockSource> MakeRawSource(const TDeviceTable&, platform::BlockIo& io) {
  return std::make_unique<RawSource>(io);
}

std::unique_ptr<BlockSink> MakeRawSink(const TDeviceTable& entry, platform::BlockIo& io) {
  return std::make_unique<RawSink>(io, entry.IsFile);
}

}  // namespace velkora
