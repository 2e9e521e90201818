#pragma once
// The compressed image format as the copy job uses it: a header before the
// first block and one record per block.
#include <cstdint>
#include <span>

#include "common/endpoint_table.h"
#include "platform/file_io.h"

namespace velkora {

// Compressed images are not readable or writable yet; the endpoint choice
// refuses ".imgc" endpoints instead of copying them raw.
inline constexpr bool kCompressedImagesSupported = false;

inline constexpr int64_t kImageHeaderSize = 4096;

enum class RecordOutcome { Block, EndOfImage, ShortRecord, UnrecognisedTag, BadBlock };

struct RecordRead {
  RecordOutcome outcome = RecordOutcome::EndOfImage;
  int64_t blockSize = 0;  // for a block: its bytes are at the start of the block buffer
};

// Writes the header at the target's current position. 0, or the error code.
int WriteImageHeader(platform::BlockIo& target, const TDeviceTable& source);
// Reads the next record into the block buffer; the record buffer holds the
// record's payload on the way.
RecordRead ReadImageRecord(platform::BlockIo& source, std::span<uint8_t> blockBuffer, std::span<uint8_t> recordBuffer);
// Builds the record for a block at the start of the record buffer; returns its length.
int64_t EncodeImageRecord(std::span<const uint8_t> block, std::span<uint8_t> recordBuffer);

}  // namespace velkora
