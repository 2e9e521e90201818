#pragma once
// The copy job: moves the source onto the target block by block, reporting
// everything in the copy log. Without a plan it copies from offset 0 to the
// end of the source; with one, it walks the areas the plan has not finished
// and tells the plan, block by block, what became of each. The endpoints come
// as block streams; the job knows no image format.
#include <cstdint>
#include <functional>

#include "common/copy_log.h"
#include "common/copy_view.h"
#include "common/endpoint_table.h"
#include "common/result.h"
#include "copy/rescue_plan.h"
#include "image/block_stream.h"
#include "platform/clock.h"

namespace velkora {

inline constexpr int64_t kInitialBlockSize = 65536;
// What follows a write error when the target is a pipe whose reader has gone.
inline constexpr char kReaderGoneText[] = "The program reading the output has stopped: it did not get the whole image";
// A block never outgrows what one image record may stand for.
inline constexpr int64_t kLargestBlockSize = 33554432;
// Room for the largest block compressed, whatever the codec makes of it.
inline constexpr int64_t kRecordBufferSize = 2 * kLargestBlockSize;

// How a job ended, as its last log line names it.
enum class CopyOutcome { Completed, Cancelled, Terminated };

// The plan a copy walks. Told, block by block as each is written, which
// stretches of the source were read ('+') and which could not be ('-', on
// the target as zeros). Saved only when the job has put on the target's
// medium everything the plan calls done.
class AreaRecorder {
 public:
  virtual ~AreaRecorder() = default;
  virtual const RescuePlan& Plan() const = 0;
  virtual void Settle(int64_t offset, int64_t length, char status) = 0;
  // The copy's phase and pass, for the map's status line.
  virtual void Reach(const PlanPosition& position) = 0;
  virtual bool DueForSaving() const = 0;
  // `finished`: the copy is whole and nothing is left to do.
  virtual void Save(bool finished) = 0;
};

struct CopyJobContext {
  CopyView& view;
  CopyLog& log;
  platform::Clock& clock;
  // Asked after a failed read of a source drive: a drive that has gone ends
  // the job as unplugged instead of counting its sectors as unreadable (a
  // vanished disk may report plain I/O errors). Empty: always present.
  std::function<bool()> sourcePresent = {};
  // Keeps the map of unreadable areas, when one is wanted, and says which
  // areas are left to copy.
  AreaRecorder* areas = nullptr;
  // How many more times the sectors the plan calls bad are read.
  int retries = 0;
  // The target is written in place (a drive, a raw image file): a plan is
  // then walked in passes, out of order, as a rescue reads.
  bool targetInPlace = false;
  // Asked once the copy is on the target, before the job's closing lines: a
  // failure when the target was lost meanwhile (an image file whose name was
  // removed keeps nothing once it is closed). Its text goes into the log and
  // the job ends as terminated, holding nothing. Empty: the target is kept.
  std::function<Status()> targetKept = {};
};

// How a job ended, and how much of the source could not be read and was
// written as zeros (a complete copy with unreadable sectors is a salvage).
struct CopyJobResult {
  CopyOutcome outcome = CopyOutcome::Terminated;
  int64_t unreadableSectors = 0;
  int64_t unreadableBytes = 0;
  // Whether the target holds anything of the source now.
  bool targetHoldsData = false;
};

// The two ends of one job: the streams and the entries they stand for (the
// source's size and sector size, and whether the target is a file).
struct CopyEnds {
  BlockSource& source;
  BlockSink& target;
  const TDeviceTable& sourceEntry;
  const TDeviceTable& targetEntry;
};

// Runs one job to its end.
CopyJobResult RunCopyJob(const CopyEnds& ends, CopyJobContext& context);

}  // namespace velkora
