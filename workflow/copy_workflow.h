#pragma once
// What a front end does with one copy: open the chosen endpoints and write the
// head of the log, then, on START, confirm, lock, copy, re-read and release.
// The windows and the command line run this same sequence; they supply only
// the question, the view (with its event pump) and the drive services.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "common/endpoint_table.h"
#include "common/product.h"
#include "copy/copy_job.h"
#include "devices/drive_services.h"
#include "platform/file_io.h"

namespace velkora {

// The endpoints of the chosen pair, open from the opening sequence until the
// program ends.
struct OpenEndpoints {
  std::shared_ptr<platform::FileHandle> source;
  std::unique_ptr<platform::FileHandle> target;
  std::string sourceText;
  std::string targetText;
  int64_t sourceLengthAtOpen = -1;  // to tell whether the source changed under a copy
  bool targetCreated = false;       // a new image file made for this pair
  bool targetHoldsData = false;     // what the last copy job left in it
};

// Both endpoints open, or the message that ends the program.
struct EndpointsOpening {
  OpenEndpoints endpoints;
  std::string failure;  // "Error opening Source: ..." or "Error opening Target: ..."; empty when both opened
  bool Opened() const { return failure.empty(); }
};

// The blank line, the product line and another blank line.
void WriteLogHead(CopyLog& log);

// Opens the selected source and target and names them in the log. A target
// image file is created anew; one that exists is a failure and stays as it was.
EndpointsOpening OpenCopyEndpoints(const EndpointState& state, CopyLog& log);

// Closes both endpoints. A target image file that was made for this pair
// and holds nothing of the source is removed again, so the same command
// works once the cause is gone; one that got data is kept, being a partial
// rescue. Returns whether the target file was removed.
bool CloseCopyEndpoints(OpenEndpoints& endpoints, const EndpointState& state);

// What START needs of its front end besides the view.
class CopyFrontEnd {
 public:
  virtual ~CopyFrontEnd() = default;
  // Asked before a drive target is overwritten; the copy runs only on true.
  virtual bool ConfirmOverwrite(const std::string& targetText) = 0;
  // The job is about to run (true) or has ended (false): Stop is enabled
  // only in between.
  virtual void CopyRunning(bool) {}
};

enum class StartOutcome { NotConfirmed, LockFailed, Completed, Cancelled, Terminated };

struct StartResult {
  StartOutcome outcome = StartOutcome::NotConfirmed;
  int64_t unreadableSectors = 0;  // written as zeros
  int64_t unreadableBytes = 0;
  // Each file system that could not be mounted again after the copy: the
  // device, the mount point and the system's reason.
  std::vector<std::string> notMountedAgain;
};

// Everything behind START. Nothing is logged when the user does not confirm.
StartResult StartCopy(OpenEndpoints& endpoints, const EndpointState& state, CopyJobContext& context,
                      CopyFrontEnd& frontEnd, DriveServices& drives);

// The source's length now, when it differs from its length at the opening
// (a file that grew or shrank while it was copied gives an inconsistent copy).
std::optional<int64_t> ChangedSourceLength(OpenEndpoints& endpoints);

}  // namespace velkora
