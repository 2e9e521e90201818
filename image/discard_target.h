#pragma once
// A target that is sent nothing: "null.img" measures how fast the source
// reads and finds its unreadable sectors; "null.imgc" still compresses every
// block, so it measures imaging. No file is made.
#include <memory>

#include "common/endpoint_table.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

// True for target files named "null.img" or "null.imgc" in any case.
bool IsDiscardTargetName(const std::string& path);

std::unique_ptr<BlockSink> MakeDiscardSink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
