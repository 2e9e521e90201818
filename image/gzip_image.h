#pragma once
// Raw images in gzip containers (".img.gz"): read, and written for readers
// that know nothing newer. gzip records no size a reader can trust before
// the end, so the copy's progress follows the container.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

Result<TDeviceTable> DescribeGzipImage(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeGzipSource(const TDeviceTable& entry, platform::BlockIo& io);
std::unique_ptr<BlockSink> MakeGzipSink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
