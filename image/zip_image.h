#pragma once
// A raw image as the one file of a zip archive, read. Only a file holds a
// zip's directory (at its end), so a zip is never read from a pipe.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

// The archive must hold exactly one file, not encrypted, stored in a way
// that can be read; the refusal lists what it holds.
Result<TDeviceTable> DescribeZipImage(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeZipSource(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
