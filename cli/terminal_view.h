#pragma once
// The copy as a terminal shows it: log lines on standard output, and while a
// copy runs one refreshed progress line on standard error when it is a terminal.
#include <cstdio>
#include <optional>
#include <string>

#include "common/copy_view.h"

namespace velkora::cli {

// The refreshed line: bytes done of the total, the percentage (100 only once
// the last byte is through), the speed and the time left; bytes and speed
// alone while the total is not known.
std::string ProgressLine(const ByteProgress& progress);

// The refreshed line is drawn at most this often (by the copy's own clock):
// a console that redraws on every block holds the copy back (Windows'
// consoles under Wine did so to under 1 MB/s). A new phase and the end are
// drawn at once.
inline constexpr int64_t kProgressRedrawMs = 200;

class TerminalView final : public CopyView {
 public:
  TerminalView(std::FILE* logOutput, std::FILE* progressOutput, bool showProgress)
      : logOutput_(logOutput), progressOutput_(progressOutput), showProgress_(showProgress) {}

  void AppendLogLine(const std::string& line) override;
  void SetProgress(int) override {}
  // The line shows bytes, not the windows' percentage and sector labels.
  void SetPercentText(const std::string&) override {}
  void SetPositionText(const std::string&) override {}
  void SetSpeedText(const std::string& text) override { speed_ = text; }
  void ShowBytes(const ByteProgress& progress) override { bytes_ = progress; }
  std::string SpeedText() const override { return speed_; }
  void PumpEvents() override;
  bool StopRequested() const override;
  void ClearStopRequest() override;
  // Whether a log line could not be written: the log is the only record of
  // unreadable sectors, so its loss must not pass as a clean copy.
  bool LogLost() const { return logLost_; }

 private:
  void ClearProgressLine();
  bool ProgressDue() const;

  std::FILE* logOutput_;
  std::FILE* progressOutput_;
  bool showProgress_;
  bool progressShown_ = false;
  bool logLost_ = false;
  std::string speed_;
  std::optional<ByteProgress> bytes_;
  std::optional<ByteProgress> drawn_;  // the state the line shows
};

}  // namespace velkora::cli
