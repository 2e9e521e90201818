#pragma once
// Raw endpoints: a drive, or an image file that holds the drive's bytes from
// offset 0. Blocks are read and written at their own offsets.
#include <memory>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr int64_t kImageSectorSize = 512;
inline constexpr int64_t kRawImageBusType = 200;
inline constexpr int64_t kRawImageMaximumSectorsTransfer = 65536;

// A raw image file as a source: described by its length, in 512-byte sectors.
Result<TDeviceTable> DescribeRawImage(platform::FileHandle& file, const std::string& path);

std::unique_ptr<BlockSource> MakeRawSource(const TDeviceTable& entry, platform::BlockIo& io);
// A raw image file is emptied when a copy starts; a drive is written over.
std::unique_ptr<BlockSink> MakeRawSink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
