#include "image/compressed_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/pipeline.h"
#include "common/product.h"
#include "image/image_kinds.h"
#include "image/lzo1x_codec.h"
#include "platform/aligned_buffer.h"
#include "platform/errors.h"
#include "platform/locale_text.h"

namespace velkora {
namespace {

// Where each header field stands.
constexpr size_t kProductOffset = 0;
constexpr size_t kVersionOffset = 256;
constexpr size_t kModelOffset = 512;
constexpr size_t kFirmwareOffset = 768;
constexpr size_t kSerialNumberOffset = 1024;
constexpr size_t kLbaOffset = 1280;
constexpr size_t kSectorSizeOffset = 1288;
constexpr size_t kBusTypeOffset = 1296;
constexpr size_t kMaximumSectorsTransferOffset = 1304;
constexpr size_t kRemovableMediaOffset = 1312;
constexpr size_t kLargestHeaderText = 255;

constexpr int64_t kRecordHeadSize = 8;
constexpr int64_t kZeroRecordSize = 16;
constexpr std::array<uint8_t, 4> kZeroTag = {'o', 'm', 'g', '!'};
constexpr std::array<uint8_t, 4> kCompressedTag = {'l', 'o', 'l', '!'};

void PutLe(uint8_t* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}

void PutNumber(std::span<uint8_t> header, size_t offset, int64_t value) {
  PutLe(header.data() + offset, static_cast<uint64_t>(value), 8);
}

int64_t GetNumber(std::span<const uint8_t> header, size_t offset) {
  return static_cast<int64_t>(GetLe(header.data() + offset, 8));
}

void PutText(std::span<uint8_t> header, size_t offset, std::string_view text) {
  const std::string stored = platform::EightBitText(text, kLargestHeaderText);
  header[offset] = static_cast<uint8_t>(stored.size());
  std::memcpy(header.data() + offset + 1, stored.data(), stored.size());
}

std::string GetText(std::span<const uint8_t> header, size_t offset) {
  const auto* bytes = reinterpret_cast<const char*>(header.data() + offset + 1);
  return platform::TextFromEightBit(std::string_view(bytes, header[offset]));
}

void RequireHeaderRoom(size_t size) {
  if (size < static_cast<size_t>(kImageHeaderUsedSize)) throw std::length_error("Image header area too small");
}

// The record of a block of `size` zeros: its length alone.
int64_t PutZeroRecord(int64_t size, uint8_t* record) {
  std::copy(kZeroTag.begin(), kZeroTag.end(), record);
  PutLe(record + 4, kZeroRecordSize, 4);
  PutLe(record + 8, static_cast<uint64_t>(size), 8);
  return kZeroRecordSize;
}

// A zero record built in the record buffer, for a block of 1 to
// kLargestImageBlock bytes; anything else is a programming error.
int64_t ZeroRecord(int64_t size, std::span<uint8_t> recordBuffer) {
  if (size < 1 || size > kLargestImageBlock || static_cast<int64_t>(recordBuffer.size()) < kZeroRecordSize)
    throw std::length_error("Block or record buffer out of range for a zero record");
  return PutZeroRecord(size, recordBuffer.data());
}

bool IsAllZero(std::span<const uint8_t> block) {
  // Every byte equals its successor and the first is 0; memcmp is the
  // fastest scan the C library has.
  return block[0] == 0 && std::memcmp(block.data(), block.data() + 1, block.size() - 1) == 0;
}

RecordRead ZeroBlockSize(std::span<const uint8_t> payload, int64_t capacity) {
  // Only the low half of the stored 64-bit size counts.
  if (payload.size() < 4) return {RecordOutcome::DamagedRecord, 0};
  const auto size = static_cast<int64_t>(GetLe(payload.data(), 4));
  if (size < 1 || size > capacity) return {RecordOutcome::DamagedRecord, 0};
  return {RecordOutcome::Block, size};
}

// A record's head and payload as read, not yet decoded.
struct TakenRecord {
  RecordOutcome outcome = RecordOutcome::EndOfImage;  // Block: read whole, to be decoded
  bool zeros = false;                                 // a zero record
  std::span<const uint8_t> payload;                   // in the record buffer
};

TakenRecord TakeRecord(platform::BlockIo& source, std::span<uint8_t> recordBuffer) {
  uint8_t head[kRecordHeadSize];
  if (source.Read(head, kRecordHeadSize) != kRecordHeadSize) return {RecordOutcome::EndOfImage, false, {}};
  // A damaged length is refused before anything is read on its word: a
  // negative payload or one past the buffer would read or write out of bounds.
  const auto recordLength = static_cast<int64_t>(GetLe(head + 4, 4));
  const int64_t payloadLength = recordLength - kRecordHeadSize;
  if (payloadLength < 0 || payloadLength > static_cast<int64_t>(recordBuffer.size()))
    return {RecordOutcome::DamagedRecord, false, {}};
  if (source.Read(recordBuffer.data(), payloadLength) != payloadLength) return {RecordOutcome::ShortRecord, false, {}};
  const std::span<const uint8_t> payload = recordBuffer.first(static_cast<size_t>(payloadLength));
  if (std::equal(kZeroTag.begin(), kZeroTag.end(), head)) return {RecordOutcome::Block, true, payload};
  if (!std::equal(kCompressedTag.begin(), kCompressedTag.end(), head))
    return {RecordOutcome::UnrecognisedTag, false, {}};
  return {RecordOutcome::Block, false, payload};
}

// The block of a record taken whole: decoded into the block buffer, or for a
// zero record only its size (the buffer is left as it is).
RecordRead DecodeRecord(const TakenRecord& record, std::span<uint8_t> blockBuffer) {
  if (record.outcome != RecordOutcome::Block) return {record.outcome, 0};
  const int64_t capacity = std::min(static_cast<int64_t>(blockBuffer.size()), kLargestImageBlock);
  if (record.zeros) return ZeroBlockSize(record.payload, capacity);
  const auto payloadLength = static_cast<int64_t>(record.payload.size());
  const int64_t size = DecompressBlock(record.payload.data(), payloadLength, blockBuffer.data(), capacity);
  if (size < 1 || size > capacity) return {RecordOutcome::BadBlock, 0};
  return {RecordOutcome::Block, size};
}

// The records in sequence, read and decoded by a stage of their own one
// block ahead of the copy, so that decoding a block overlaps writing the
// one before it. Where the stage's buffers cannot be had, the records are
// read on the copy's own thread.
class CompressedSource final : public BlockSource {
 public:
  CompressedSource(platform::BlockIo& io, int64_t size) : io_(io), remaining_(size) {}

  ~CompressedSource() override { pipeline_.StopAndWait(); }

  Status Start() override {
    if (Status started = io_.Seekable() ? SkipHeader() : PassHeader(); !started) return started;
    payload_ = platform::AlignedBuffer::Allocate(kImageRecordBufferSize);
    platform::AlignedBuffer decoded = platform::AlignedBuffer::Allocate(kLargestImageBlock);
    if (!payload_ || !decoded) return {};
    // One buffer for decoded blocks: the stage decodes the next record once
    // the copy has given the buffer back. A block that is lent is written
    // from its buffer, so the next one is decoded into a second.
    free_.Push(std::move(decoded));
    if (lending_) {
      platform::AlignedBuffer second = platform::AlignedBuffer::Allocate(kLargestImageBlock);
      if (second) {
        free_.Push(std::move(second));
      } else {
        lending_ = false;
      }
    }
    readingAhead_ = true;
    pipeline_.Start([this] { ReadAhead(); });
    return {};
  }

  SourceRead Read(int64_t, int64_t, std::span<uint8_t> buffer, std::span<uint8_t> scratch) override {
    if (!readingAhead_) {
      const RecordRead read = ReadImageRecord(io_, buffer, scratch);
      // A stop that ended the wait for a record brought no block, and no damage.
      if (io_.LastError() == platform::kErrorStopped) return Stopped();
      return Judge(read);
    }
    // The block lent last time has been written: its buffer is free again.
    if (lent_) free_.Push(*std::exchange(lent_, std::nullopt));
    std::optional<Ahead> ahead = ready_.Pop(stopRequested_);
    if (!ahead) {
      if (const std::string failure = pipeline_.FailureText(); !failure.empty())
        return EndingWith(StageFailureLine(failure));
      return Stopped();
    }
    RecordRead read = ahead->read;
    if (read.outcome != RecordOutcome::Block) return Judge(read);
    const auto size = static_cast<size_t>(read.blockSize);
    if (size > buffer.size()) {
      // What a block buffer this small would have made of the record.
      read = {ahead->zeros ? RecordOutcome::DamagedRecord : RecordOutcome::BadBlock, 0};
    } else if (lending_) {
      SourceRead lent = Judge(read);
      if (lent.bytes > 0) lent.lent = {ahead->decoded.data(), size};
      lent_ = std::move(ahead->decoded);
      return lent;
    } else if (ahead->zeros) {
      std::memset(buffer.data(), 0, size);
    } else {
      std::memcpy(buffer.data(), ahead->decoded.data(), size);
    }
    free_.Push(std::move(ahead->decoded));
    return Judge(read);
  }

  bool SizesItsOwnBlocks() const override { return true; }

  void StopWhen(std::function<bool()> stopRequested) override { stopRequested_ = std::move(stopRequested); }

  // A decoded block goes to the target from the buffer it was decoded into.
  void BorrowBlocks() override { lending_ = true; }

 private:
  static constexpr char kCorruptedLine[] = "Compressed source file is corrupted, aborting.";

  // One record read ahead: its outcome, and for a block whether it is zeros
  // (nothing was decoded) or waits decoded in the buffer.
  struct Ahead {
    RecordRead read;
    bool zeros = false;
    platform::AlignedBuffer decoded;
  };

  Status SkipHeader() {
    if (io_.SeekAbsolute(kImageHeaderSize) == kImageHeaderSize) return {};
    const int code = io_.LastError();
    return Failure{code, "Seek error occurred on Source at offset 0: " + std::to_string(code)};
  }

  // A pipe cannot skip the header: it is read past.
  Status PassHeader() {
    std::array<uint8_t, kImageHeaderSize> header{};
    if (io_.Read(header.data(), kImageHeaderSize) == kImageHeaderSize) return {};
    return Failure{io_.LastError(), kCorruptedLine};
  }

  // The reading stage: one record after the other, each decoded once the
  // copy has given the buffer back, up to the first that ends the image.
  void ReadAhead() {
    while (true) {
      const TakenRecord record = TakeRecord(io_, {payload_.data(), payload_.size()});
      // A wait for the pipe that a stop ended is no ending of the image.
      if (io_.LastError() == platform::kErrorStopped) break;
      std::optional<platform::AlignedBuffer> decoded = free_.Pop();
      if (!decoded) break;
      Ahead ahead{DecodeRecord(record, {decoded->data(), decoded->size()}), record.zeros, std::move(*decoded)};
      // A lent block of zeros is lent like any other: here, off the copy's thread.
      if (lending_ && record.zeros && ahead.read.outcome == RecordOutcome::Block)
        std::memset(ahead.decoded.data(), 0, static_cast<size_t>(ahead.read.blockSize));
      const bool block = ahead.read.outcome == RecordOutcome::Block;
      if (!ready_.Push(std::move(ahead)) || !block) break;
    }
    ready_.Close();
  }

  static SourceRead EndingWith(std::string line) {
    SourceRead read;
    read.endLine = std::move(line);
    return read;
  }

  // No block, and no ending: a stop came first.
  static SourceRead Stopped() {
    SourceRead read;
    read.error = platform::kErrorStopped;
    return read;
  }

  // The copy's view of a record: its block, or the line that ends the copy.
  SourceRead Judge(const RecordRead& record) {
    if (record.outcome != RecordOutcome::Block) return EndingWith(EndLineOf(record.outcome));
    // No writer makes a record that runs past the size its header gives.
    if (record.blockSize > remaining_) return EndingWith(kCorruptedLine);
    remaining_ -= record.blockSize;
    SourceRead read;
    read.bytes = record.blockSize;
    return read;
  }

  static std::string EndLineOf(RecordOutcome outcome) {
    switch (outcome) {
      case RecordOutcome::EndOfImage: return "End of source image file; operation complete.";
      case RecordOutcome::UnrecognisedTag:
        return "Unable to decompress block header data. Source file is corrupted, aborting.";
      case RecordOutcome::BadBlock: return "Unable to decompress data. Source file is corrupted, aborting.";
      case RecordOutcome::Block:
      case RecordOutcome::ShortRecord:
      case RecordOutcome::DamagedRecord: break;
    }
    return kCorruptedLine;
  }

  platform::BlockIo& io_;
  int64_t remaining_;  // the copy's thread only
  platform::AlignedBuffer payload_;
  bool readingAhead_ = false;
  bool lending_ = false;                         // set before the stage starts
  std::optional<platform::AlignedBuffer> lent_;  // the block the copy writes, the copy's thread only
  std::function<bool()> stopRequested_;
  Pipeline pipeline_;
  BoundedQueue<platform::AlignedBuffer> free_{pipeline_, 2};
  BoundedQueue<Ahead> ready_{pipeline_, 1};
};

class CompressedSink final : public BlockSink {
 public:
  explicit CompressedSink(platform::BlockIo& io) : io_(io) {}

  std::optional<SinkFailure> Start(const TDeviceTable& source) override {
    wholeRecordsEnd_ = 0;
    imagedBytes_ = 0;
    source_ = source;
    // The header gives the size; a stream shows its size only at its end,
    // which only a file can take back into its header.
    if (source.FileSize == kUnknownSize && !io_.Seekable()) return SinkFailure{SinkFailure::Step::Start, ESPIPE};
    if (io_.Seekable() && (!io_.Truncate(0) || io_.SeekAbsolute(0) != 0))
      return SinkFailure{SinkFailure::Step::Start, io_.LastError()};
    if (const int code = WriteImageHeader(io_, source); code != 0) {
      CutBackToWholeRecords();
      return SinkFailure{SinkFailure::Step::Start, code};
    }
    wholeRecordsEnd_ = kImageHeaderSize;
    return std::nullopt;
  }

  // The size of a stream is known now: the header gets it.
  std::optional<SinkFailure> Complete() override {
    if (source_.FileSize != kUnknownSize) return std::nullopt;
    TDeviceTable imaged = source_;
    imaged.FileSize = imagedBytes_;
    imaged.IdentifyData.LBA = (imagedBytes_ + kImageSectorBytes - 1) / kImageSectorBytes;
    imaged.IdentifyData.SectorSize = kImageSectorBytes;
    if (io_.SeekAbsolute(0) != 0) return SinkFailure{SinkFailure::Step::Write, io_.LastError()};
    if (const int code = WriteImageHeader(io_, imaged); code != 0) return SinkFailure{SinkFailure::Step::Write, code};
    if (io_.SeekAbsolute(wholeRecordsEnd_) != wholeRecordsEnd_)
      return SinkFailure{SinkFailure::Step::Write, io_.LastError()};
    return std::nullopt;
  }

  // Strictly in sequence, without a seek: the offset is where the record's
  // block stands in the source, not in the file.
  std::optional<SinkFailure> Write(int64_t, std::span<const uint8_t> block, std::span<uint8_t> scratch) override {
    return WriteRecord(EncodeImageRecord(block, scratch), static_cast<int64_t>(block.size()), scratch);
  }

  // A hole becomes the record any block of zeros becomes, without a look at it.
  std::optional<SinkFailure> WriteZeros(int64_t, std::span<uint8_t> block, std::span<uint8_t> scratch) override {
    const auto size = static_cast<int64_t>(block.size());
    return WriteRecord(ZeroRecord(size, scratch), size, scratch);
  }

  std::optional<SinkFailure> Flush() override {
    if (io_.Flush()) return std::nullopt;
    return SinkFailure{SinkFailure::Step::Flush, io_.LastError()};
  }

  bool HoldsData() const override { return wholeRecordsEnd_ > kImageHeaderSize; }

 private:
  std::optional<SinkFailure> WriteRecord(int64_t length, int64_t blockSize, std::span<uint8_t> scratch) {
    if (io_.Write(scratch.data(), length) == length) {
      wholeRecordsEnd_ += length;
      imagedBytes_ += blockSize;
      return std::nullopt;
    }
    const int code = io_.LastError();
    CutBackToWholeRecords();
    return SinkFailure{SinkFailure::Step::Write, code};
  }

  // A record cut short by a full medium would read back as damage; without
  // it the image reads back like one whose copy was cancelled there.
  void CutBackToWholeRecords() {
    if (io_.Seekable()) io_.Truncate(wholeRecordsEnd_);
  }

  static constexpr int64_t kImageSectorBytes = 512;
  platform::BlockIo& io_;
  TDeviceTable source_;
  int64_t wholeRecordsEnd_ = 0;
  int64_t imagedBytes_ = 0;
};

}  // namespace

namespace {

// The block a record stands for, read from its head and the start of its
// payload; 0 for a record no writer makes.
int64_t RecordBlockSize(platform::BlockIo& file, const uint8_t* head, int64_t payloadLength) {
  uint8_t start[8] = {};
  const bool zeros = std::equal(kZeroTag.begin(), kZeroTag.end(), head);
  // A zero record holds its size; a compressed one starts with its length prefix.
  const int64_t wanted = zeros ? 8 : std::min<int64_t>(payloadLength, 4);
  if (payloadLength < wanted || wanted < 2 || file.Read(start, wanted) != wanted) return 0;
  if (zeros) return static_cast<int64_t>(GetLe(start, 4));
  if (!std::equal(kCompressedTag.begin(), kCompressedTag.end(), head)) return 0;
  return DeclaredBlockLength(start, wanted);
}

}  // namespace

RecordWalk WalkImageRecords(platform::BlockIo& file, int64_t imageBytes) {
  RecordWalk walk;
  const int64_t fileBytes = file.Size();
  int64_t at = kImageHeaderSize;
  while (file.SeekAbsolute(at) == at) {
    uint8_t head[kRecordHeadSize];
    if (file.Read(head, kRecordHeadSize) != kRecordHeadSize) break;  // where a reader ends too
    const auto recordLength = static_cast<int64_t>(GetLe(head + 4, 4));
    const int64_t block = RecordBlockSize(file, head, recordLength - kRecordHeadSize);
    if (block < 1 || block > kLargestImageBlock || block > imageBytes - walk.bytes ||
        (fileBytes >= 0 && at + recordLength > fileBytes)) {
      walk.damagedAt = at;
      break;
    }
    walk.bytes += block;
    at += recordLength;
  }
  file.SeekAbsolute(0);
  walk.complete = !walk.damagedAt && walk.bytes == imageBytes;
  return walk;
}

Result<TDeviceTable> DescribeCompressedImage(platform::FileHandle& file, const std::string& path) {
  TDeviceTable entry;
  entry.IsFile = true;
  entry.FilePath = path;
  entry.Kind = ImageKind::Compressed;
  // The header alone describes a compressed image: the contents are taken as
  // they are, whatever the file holds. An image stands for LBA x sector size
  // bytes; a product that is not a positive signed 64-bit number describes no
  // copy at all and is refused, not multiplied.
  if (file.SeekAbsolute(0) != 0) return Failure{file.LastError(), kUnreadableImageText};
  if (const int error = ReadImageHeader(file, entry); error != 0) return Failure{error, kUnreadableImageText};
  const TIdentifyDeviceData& id = entry.IdentifyData;
  if (id.LBA <= 0 || id.SectorSize <= 0 || __builtin_mul_overflow(id.LBA, id.SectorSize, &entry.FileSize))
    return Failure{0, kUnreadableImageText};
  return entry;
}

std::unique_ptr<BlockSource> MakeCompressedSource(const TDeviceTable& entry, platform::BlockIo& io) {
  return std::make_unique<CompressedSource>(io, entry.FileSize);
}

std::unique_ptr<BlockSink> MakeCompressedSink(const TDeviceTable&, platform::BlockIo& io) {
  return std::make_unique<CompressedSink>(io);
}

void BuildImageHeader(const TDeviceTable& entry, std::span<uint8_t> header) {
  RequireHeaderRoom(header.size());
  const TIdentifyDeviceData& id = entry.IdentifyData;
  PutText(header, kProductOffset, kProductName);
  PutText(header, kVersionOffset, kProductVersion);
  PutText(header, kModelOffset, id.Model);
  PutText(header, kFirmwareOffset, id.FW);
  PutText(header, kSerialNumberOffset, id.SN);
  PutNumber(header, kLbaOffset, id.LBA);
  PutNumber(header, kSectorSizeOffset, id.SectorSize);
  PutNumber(header, kBusTypeOffset, id.BusType);
  PutNumber(header, kMaximumSectorsTransferOffset, id.MaximumSectorsTransfer);
  header[kRemovableMediaOffset] = id.RemovableMedia ? 1 : 0;
}

int WriteImageHeader(platform::BlockIo& target, const TDeviceTable& source) {
  std::array<uint8_t, kImageHeaderSize> header{};
  BuildImageHeader(source, header);
  if (target.Write(header.data(), kImageHeaderSize) == kImageHeaderSize) return 0;
  const int code = target.LastError();
  return code != 0 ? code : platform::kErrorMediumFull;
}

int ReadImageHeader(platform::BlockIo& source, TDeviceTable& entry) {
  std::array<uint8_t, kImageHeaderSize> header{};
  source.Read(header.data(), kImageHeaderSize);
  const int code = source.LastError();
  entry = ApplyImageHeader(entry, header);
  entry.FileVersion = GetText(header, kVersionOffset);
  return code;
}

TDeviceTable ApplyImageHeader(const TDeviceTable& entry, std::span<const uint8_t> header) {
  RequireHeaderRoom(header.size());
  TDeviceTable applied = entry;
  TIdentifyDeviceData& id = applied.IdentifyData;
  id.Model = kImageModelPrefix + GetText(header, kModelOffset);
  id.FW = GetText(header, kFirmwareOffset);
  id.SN = GetText(header, kSerialNumberOffset);
  id.LBA = GetNumber(header, kLbaOffset);
  id.SectorSize = GetNumber(header, kSectorSizeOffset);
  id.BusType = GetNumber(header, kBusTypeOffset);
  id.MaximumSectorsTransfer = GetNumber(header, kMaximumSectorsTransferOffset);
  id.RemovableMedia = header[kRemovableMediaOffset] != 0;
  return applied;
}

RecordRead ReadImageRecord(platform::BlockIo& source, std::span<uint8_t> blockBuffer, std::span<uint8_t> recordBuffer) {
  const TakenRecord record = TakeRecord(source, recordBuffer);
  const RecordRead read = DecodeRecord(record, blockBuffer);
  if (read.outcome == RecordOutcome::Block && record.zeros)
    std::memset(blockBuffer.data(), 0, static_cast<size_t>(read.blockSize));
  return read;
}

int64_t EncodeImageRecord(std::span<const uint8_t> block, std::span<uint8_t> recordBuffer) {
  const auto size = static_cast<int64_t>(block.size());
  if (size < 1 || size > kLargestImageBlock ||
      static_cast<int64_t>(recordBuffer.size()) < kRecordHeadSize + std::max(CompressBound(size), int64_t{8}))
    throw std::length_error("Block or record buffer out of range for an image record");
  uint8_t* record = recordBuffer.data();
  if (IsAllZero(block)) return PutZeroRecord(size, record);
  const int64_t recordLength = kRecordHeadSize + CompressBlock(block.data(), size, record + kRecordHeadSize);
  std::copy(kCompressedTag.begin(), kCompressedTag.end(), record);
  PutLe(record + 4, static_cast<uint64_t>(recordLength), 4);
  return recordLength;
}

}  // namespace velkora
