#pragma once
// The compressed image format: a 4096-byte header that describes the imaged
// drive, then one record per block of the copy, read and written strictly in
// sequence. A block of zeros is stored as its length alone ("omg!"), any
// other block compressed with the block codec ("lol!"). Numbers are
// little-endian; texts are 8-bit, a length byte and up to 255 bytes.
#include <cstdint>
#include <span>

#include <memory>
#include <optional>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr int64_t kImageHeaderSize = 4096;
// The header bytes that carry anything; the rest of the 4096 are zeros.
inline constexpr int64_t kImageHeaderUsedSize = 1313;
// The largest block a record stands for: the copy job's block buffer.
inline constexpr int64_t kLargestImageBlock = 33554432;
// The copy job's record buffer; no record this program writes is longer.
inline constexpr int64_t kImageRecordBufferSize = 2 * kLargestImageBlock;
// What the model of an image source begins with.
inline constexpr char kImageModelPrefix[] = "IMAGE of ";

enum class RecordOutcome {
  Block,
  EndOfImage,       // not even the 8 bytes of a record's tag and length were left
  ShortRecord,      // the file ended inside the payload
  DamagedRecord,    // what no writer makes: a length below 8, a payload larger than the record
                    // buffer, a zero record of no bytes or of more than the block buffer
  UnrecognisedTag,  // neither "omg!" nor "lol!"
  BadBlock,         // the compressed payload does not decode
};

struct RecordRead {
  RecordOutcome outcome = RecordOutcome::EndOfImage;
  int64_t blockSize = 0;  // for a block: its bytes are at the start of the block buffer
};

// Fills the used bytes of a header from the entry's identification, the
// product text and the version text. The caller has zeroed the area, which
// holds at least kImageHeaderUsedSize bytes.
void BuildImageHeader(const TDeviceTable& entry, std::span<uint8_t> header);
// Writes the 4096-byte header for the source entry at the target's current
// position. 0, or the error code.
int WriteImageHeader(platform::BlockIo& target, const TDeviceTable& source);
// Reads up to 4096 bytes at the handle's position (what the file lacks reads
// as zeros) and takes the identification and the version text from them. 0,
// or the error code of a failed read; the entry is updated either way.
int ReadImageHeader(platform::BlockIo& source, TDeviceTable& entry);
// The entry with the identification of the header: the model behind
// "IMAGE of ", firmware, serial number and the numbers. Every other field,
// IsIDESlave included, stays the entry's.
TDeviceTable ApplyImageHeader(const TDeviceTable& entry, std::span<const uint8_t> header);

// Reads the next record. The block buffer receives the block (at most
// kLargestImageBlock bytes of it are used); the record buffer holds the
// record's payload on the way, and a payload larger than it is not read.
RecordRead ReadImageRecord(platform::BlockIo& source, std::span<uint8_t> blockBuffer, std::span<uint8_t> recordBuffer);
// How much of the drive an image's records hold, walked by their heads and
// lengths alone (nothing is decoded): all of it, a part (a cancelled or cut
// short image), or records up to one that is damaged.
struct RecordWalk {
  bool complete = false;
  int64_t bytes = 0;                 // of the drive, in the whole records before any damage
  std::optional<int64_t> damagedAt;  // where the damaged record starts in the file
};
RecordWalk WalkImageRecords(platform::BlockIo& file, int64_t imageBytes);

// A compressed image file as a source, described by its header alone.
Result<TDeviceTable> DescribeCompressedImage(platform::FileHandle& file, const std::string& path);

// The records of a compressed image after its header, read in sequence;
// they may not run past the size the entry gives.
std::unique_ptr<BlockSource> MakeCompressedSource(const TDeviceTable& entry, platform::BlockIo& io);
// A new compressed image, written strictly in sequence: the header for the
// source, then one record per block.
std::unique_ptr<BlockSink> MakeCompressedSink(const TDeviceTable& entry, platform::BlockIo& io);

// Builds the record of a block of 1 to kLargestImageBlock bytes at the start
// of the record buffer and returns its length. A block or buffer out of those
// bounds is a programming error: the range check throws.
int64_t EncodeImageRecord(std::span<const uint8_t> block, std::span<uint8_t> recordBuffer);

}  // namespace velkora
