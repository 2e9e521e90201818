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

namespace {

std::string Clock(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::string Speed(const ByteProgress& progress) {
  if (progress.elapsedMs <= 0) return "";
  const double megabytesPerSecond = static_cast<double>(progress.done) / static_cast<double>(progress.elapsedMs) / 1e3;
  return "   " + FormatDecimal(megabytesPerSecond, std::chars_format::fixed, 1, ".") + " MB/s";
}

std::string TimeLeft(const ByteProgress& progress) {
  if (progress.done <= 0 || progress.elapsedMs <= 0 || progress.done > progress.total) return "";
  const double msPerByte = static_cast<double>(progress.elapsedMs) / static_cast<double>(progress.done);
  const auto seconds = static_cast<int64_t>(msPerByte * static_cast<double>(progress.total - progress.done) / 1e3);
  return "   " + Clock(seconds) + " left";
}

}  // namespace

std::string ProgressLine(const ByteProgress& progress) {
  const std::string phase = progress.phase == ByteProgress::Phase::Verifying ? "Verifying: " : "";
  if (progress.total < 0) return phase + FormatThousands(progress.done) + " bytes" + Speed(progress);
  // Rounded down, so that 100 % means every byte.
  const int64_t percent = progress.total > 0 ? progress.done * 100 / progress.total : 100;
  return phase + FormatThousands(progress.done) + " of " + FormatThousands(progress.total) + " bytes (" +
         std::to_string(percent) + "%)" + Speed(progress) + TimeLeft(progress);
}

void TerminalView::PumpEvents() {
  if (!showProgress_ || !bytes_) return;
  std::fprintf(progressOutput_, "\r%s\033[K", ProgressLine(*bytes_).c_str());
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
