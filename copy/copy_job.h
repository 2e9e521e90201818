#pragma once
// The copy job: moves the whole source onto the target block by block, from
// offset 0 to the end of the source, reporting everything in the copy log.
#include <cstdint>
#include <functional>

#include "common/copy_log.h"
#include "common/endpoint_table.h"
#include "copy/copy_view.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr int64_t kInitialBlockSize = 65536;
inline constexpr int64_t kLargestBlockSize = 33554432;
inline constexpr int64_t kRecordBufferSize = 2 * kLargestBlockSize;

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

// Moves the handle to an absolute offset; returns the new offset or -1.
int64_t SeekAbsolute(platform::BlockIo& handle, int64_t offset);

// Runs one job to its end on open endpoints. The entries are those at the
// selected source and target positions.
CopyOutcome RunCopyJob(platform::BlockIo& source, platform::BlockIo& target, const TDeviceTable& sourceEntry,
                       const TDeviceTable& targetEntry, CopyJobContext& context);

}  // namespace velkora
