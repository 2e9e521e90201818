#include "cli/terminal_view.h"

#include "platform/process_signals.h"

namespace velkora::cli {

void TerminalView::AppendLogLine(const std::string& line) {
  ClearProgressLine();
  std::fputs(line.c_str(), logOutput_);
  std::fputc('\n', logOutput_);
  std::fflush(logOutput_);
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
