#include "cli/terminal_view.h"

#include "common/copy_log.h"
#include "platform/process_signals.h"
#include "platform/terminal.h"

namespace velkora::cli {

void TerminalView::AppendLogLine(const std::string& line) {
  ClearProgressLine();
  platform::ClearStreamError();
  const bool written =
      std::fputs(line.c_str(), logOutput_) >= 0 && std::fputc('\n', logOutput_) != EOF && std::fflush(logOutput_) == 0;
  if (written || logLost_) return;
  logLost_ = true;
  const int code = platform::LastStreamError();
  std::fprintf(progressOutput_, "velkora: the copy log could not be written%s%s; the copy goes on\n",
               code != 0 ? ": " : "", code != 0 ? SystemMessageText(code).c_str() : "");
  // A stream in error stays so; clear it so later lines are tried afresh.
  std::clearerr(logOutput_);
}

void TerminalView::PumpEvents() {
  if (!showProgress_ || percent_.empty()) return;
  std::fprintf(progressOutput_, "\r%s   %s   %s\033[K", percent_.c_str(), position_.c_str(), speed_.c_str());
  std::fflush(progressOutput_);
  progressShown_ = true;
}

bool TerminalView::StopRequested() const { return platform::StopSignalReceived(); }

void TerminalView::ClearStopRequest() { platform::ClearStopSignal(); }

void TerminalView::ClearProgressLine() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", progressOutput_);
  std::fflush(progressOutput_);
  progressShown_ = false;
}

}  // namespace velkora::cli
