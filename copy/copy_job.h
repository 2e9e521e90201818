#pragma once
// The copy job: moves the whole source onto the target block by block, from
// offset 0 to the end of the source, reporting everything in the copy log.
#include <cstdint>
#include <functional>

#include "common/copy_log.h"
#include "common/endpoint_table.h"
#include "copy/copy_view.h"
#include "image/compressed_image.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr int64_t kInitialBlockSize = 65536;
// A block never outgrows what one image record may stand for.
inline constexpr int64_t kLargestBlockSize = kLargestImageBlock;
inline constexpr int64_t kRecordBufferSize = kImageRecordBufferSize;

// How a job ended, as its last log line names it.
enum class CopyOutcome { Completed, Cancelled, Terminated };

struct CopyJobContext {
  CopyView& view;
  CopyLog& log;
  platform::Clock& clock;
  // Asked after a failed read of a source drive: a drive that has gone ends
  // the job as unplugged instead of counting its sectors as unreadable (a
  // vanished disk may report plain I/O errors). Empty: always present.
  std::function<bool()> sourcePresent = {};
};

// How a job ended, and how much of the source could not be read and was
// written as zeros (a complete copy with unreadable sectors is a salvage).
struct CopyJobResult {
  CopyOutcome outcome = CopyOutcome::Terminated;
  int64_t unreadableSectors = 0;
  int64_t unreadableBytes = 0;
  // Whether the target holds anything of the source now: a block, part of
  // one, or a whole record of a compressed image (a header alone is nothing).
  bool targetHoldsData = false;
};

// Moves the handle to an absolute offset; returns the new offset or -1.
int64_t SeekAbsolute(platform::BlockIo& handle, int64_t offset);

// Runs one job to its end on open endpoints. The entries are those at the
// selected source and target positions.
CopyJobResult RunCopyJob(platform::BlockIo& source, platform::BlockIo& target, const TDeviceTable& sourceEntry,
                         const TDeviceTable& targetEntry, CopyJobContext& context);

}  // namespace velkora
