#pragma once
// What a front end does with one copy: open the chosen endpoints and write the
// head of the log, then, on START, confirm, copy and report.
#include <memory>
#include <optional>
#include <string>

#include "copy/QUENMAR_Consts.h"
#include "copy/copy_job.h"
#include "copy/copy_log.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr char kProductName[] = "Velkorandimastrix";
inline constexpr char kProductVersion[] = "1.01";
inline constexpr char kMakerWebAddress[] = "https://www.velkorandimastrix.org";

// The endpoints of the chosen pair, open from the opening sequence until the
// program ends.
struct OpenEndpoints {
  std::unique_ptr<platform::FileHandle> source;
  std::unique_ptr<platform::FileHandle> target;
  std::string sourceText;
  std::string targetText;
};

struct OpenFailure {
  std::string message;  // "Error opening Source: ..." or "Error opening Target: ..."
};

// The blank line, the product line and another blank line.
void WriteLogHead(CopyLog& log);

// Opens the selected source and target and names them in the log. A target
// image file is created anew; one that exists is a failure and stays as it was.
std::optional<OpenFailure> OpenCopyEndpoints(const EndpointState& state, CopyLog& log, OpenEndpoints& endpoints);

// What START needs of its front end.
class CopyFrontEnd {
 public:
  virtual ~CopyFrontEnd() = default;
  // Asked before a drive target is overwritten; the copy runs only on true.
  virtual bool ConfirmOverwrite(const std::string& targetText) = 0;
};

// Behind START: confirms a drive target, then runs the copy job. Returns the
// job's outcome, or nothing when the user did not confirm.
std::optional<CopyOutcome> StartCopy(OpenEndpoints& endpoints, const EndpointState& state,
                                     CopyJobContext& context, CopyFrontEnd& frontEnd);

}  // namespace velkora
