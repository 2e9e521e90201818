#pragma once
// Raw images in zstd containers (".img.zst"), read and written.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

// The size is the sum of what every frame's header records, found by walking
// the frames; unknown when one frame records none. A frame that needs a
// window larger than 256 MiB is refused.
Result<TDeviceTable> DescribeZstdImage(platform::FileHandle& file, const std::string& path);
std::unique_ptr<BlockSource> MakeZstdSource(const TDeviceTable& entry, platform::BlockIo& io);
// Level 1 on every core: publishing a drive image at the speed it is read.
std::unique_ptr<BlockSink> MakeZstdSink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
