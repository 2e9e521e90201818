#pragma once
// A raw target that a copy goes on with: a drive or a raw image file taken
// as it stands. Nothing is emptied or started anew, and every byte the job
// gives is written where it belongs: zeros too, since the place may hold
// what another run or another tool left there.
#include <memory>

#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

std::unique_ptr<BlockSink> ContinueRawTarget(platform::BlockIo& io);

}  // namespace velkora
