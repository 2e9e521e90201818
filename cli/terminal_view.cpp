/*
 * Lets log lines and one progress line, redrawn in place, share a terminal. ShowBytes only stores
 * the newest state in bytes_; PumpEvents draws it when ProgressDue agrees and remembers it in
 * drawn_. AppendLogLine wipes the progress line before it writes, which also makes the next
 * PumpEvents redraw at once.
 */
#include "cli/terminal_view.h"

#include "common/copy_log.h"
#include "platform/process_signals.h"
#include "platform/terminal.h"

namespace velkora::cli {

void TerminalView::AppendLogLine(const std::string& line) {
  ClearProgressLine();
  platform::ClearStreamError();
  // The flush belongs to the check: stdio buffers output, so a full disk may show only here.
  const bool written = platform::WriteText(logOutput_, line + "\n") && std::fflush(logOutput_) == 0;
  if (written || logLost_) return;
  // Stays set even if later lines succeed, so the warning appears once and LogLost still tells of
  // the gap.
  logLost_ = true;
  const int code = platform::LastStreamError();
  std::fprintf(progressOutput_, "velkora: the copy log could not be written%s%s; the copy goes on\n",
               code != 0 ? ": " : "", code != 0 ? SystemMessageText(code).c_str() : "");
  // A stream in error stays so; clear it so later lines are tried afresh.
  std::clearerr(logOutput_);
}

namespace {

// Hours are not wrapped into days: 3,725 seconds read 1:02:05, and 360,000 read 100:00:00.
std::string Clock(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// The average since the phase began. Bytes per millisecond divided by 1,000 are MB/s: 50,000,000
// bytes in 400 ms give 125.0.
std::string Speed(const ByteProgress& progress) {
  if (progress.elapsedMs <= 0) return "";
  const double megabytesPerSecond = static_cast<double>(progress.done) / static_cast<double>(progress.elapsedMs) / 1e3;
  return "   " + FormatDecimal(megabytesPerSecond, std::chars_format::fixed, 1, ".") + " MB/s";
}

// Assumes the average pace so far holds: 1,000 of 61,000 bytes in 1,000 ms leave 60,000 ms, shown
// as 0:01:00. The early return avoids a division by zero and a negative time.
std::string TimeLeft(const ByteProgress& progress) {
  if (progress.done <= 0 || progress.elapsedMs <= 0 || progress.done > progress.total) return "";
  const double msPerByte = static_cast<double>(progress.elapsedMs) / static_cast<double>(progress.done);
  const auto seconds = static_cast<int64_t>(msPerByte * static_cast<double>(progress.total - progress.done) / 1e3);
  return "   " + Clock(seconds) + " left";
}

std::string Unreadable(const ByteProgress& progress) {
  if (progress.unreadableSectors <= 0) return "";
  return "   " + FormatThousands(progress.unreadableSectors) + " unreadable sectors";
}

}  // namespace

std::string ProgressLine(const ByteProgress& progress) {
  const std::string phase = progress.phase == ByteProgress::Phase::Verifying ? "Verifying: " : "";
  if (progress.total < 0)
    return phase + FormatThousands(progress.done) + " bytes" + Speed(progress) + Unreadable(progress);
  // Rounded down, so that 100 % means every byte.
  const int64_t percent = progress.total > 0 ? progress.done * 100 / progress.total : 100;
  return phase + FormatThousands(progress.done) + " of " + FormatThousands(progress.total) + " bytes (" +
         std::to_string(percent) + "%)" + Speed(progress) + TimeLeft(progress) + Unreadable(progress);
}

bool TerminalView::ProgressDue() const {
  // The phase is compared before any times, because elapsedMs restarts with each phase and the
  // difference below could turn negative.
  if (!drawn_ || drawn_->phase != bytes_->phase) return true;
  // Without this, a finished copy would be redrawn on every call, as the test for the end stays
  // true.
  if (drawn_->done == bytes_->done && drawn_->total == bytes_->total &&
      drawn_->unreadableSectors == bytes_->unreadableSectors)
    return false;
  // An unknown total is -1, which any byte count would reach; the first test keeps that from
  // defeating the delay.
  const bool last = bytes_->total >= 0 && bytes_->done >= bytes_->total;
  return last || bytes_->elapsedMs - drawn_->elapsedMs >= kProgressRedrawMs;
}

void TerminalView::PumpEvents() {
  if (!showProgress_ || !bytes_ || !ProgressDue()) return;
  // The erase sequence after the text removes what a longer earlier line left on the right.
  platform::WriteText(progressOutput_, "\r" + ProgressLine(*bytes_) + "\033[K");
  std::fflush(progressOutput_);
  progressShown_ = true;
  drawn_ = bytes_;
}

bool TerminalView::StopRequested() const { return platform::StopSignalReceived(); }

void TerminalView::ClearStopRequest() { platform::ClearStopSignal(); }

void TerminalView::ClearProgressLine() {
  if (!progressShown_) return;
  platform::WriteText(progressOutput_, "\r\033[K");
  std::fflush(progressOutput_);
  progressShown_ = false;
  drawn_.reset();
}

}  // namespace velkora::cli
