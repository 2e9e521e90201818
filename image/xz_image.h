#pragma once
// Raw images in xz containers (".img.xz"), read and written.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

// The size comes from the container's index, at its end.
Result<TDeviceTable> DescribeXzImage(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeXzSource(const TDeviceTable& entry, platform::BlockIo& io);
std::unique_ptr<BlockSink> MakeXzSink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
