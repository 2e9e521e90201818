#pragma once
// Raw images in bzip2 containers (".img.bz2"), read. bzip2 records no size,
// so the copy's progress follows the container.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

Result<TDeviceTable> DescribeBzip2Image(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeBzip2Source(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
