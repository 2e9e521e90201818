#pragma once
// How a copy shows itself. The main window and the command line each
// implement this; the copy job knows neither.
#include <cstdint>
#include <string>

#include "common/copy_log.h"

namespace velkora {

// How far a copy, or the reading back that verifies it, has come in bytes.
struct ByteProgress {
  enum class Phase { Copying, Verifying };
  Phase phase = Phase::Copying;
  int64_t done = 0;               // bytes written (copying) or read back and compared (verifying)
  int64_t total = -1;             // -1 while not known (a source whose size shows only at its end)
  int64_t elapsedMs = 0;          // since the phase began
  int64_t unreadableSectors = 0;  // found so far by a copy
};

class CopyView : public LogSink {
 public:
  virtual void SetProgress(int percent) = 0;  // the progress bar, 0 to 100
  virtual void SetPercentText(const std::string& text) = 0;
  virtual void SetPositionText(const std::string& text) = 0;
  virtual void SetSpeedText(const std::string& text) = 0;
  // The speed text shown at this moment (possibly left from an earlier job).
  virtual std::string SpeedText() const = 0;
  // Serves whatever is waiting: repaints, the Stop button, a signal.
  virtual void PumpEvents() = 0;
  virtual bool StopRequested() const = 0;
  // After each block has been written or compared: for a front end that
  // shows byte counts, speed and time left.
  virtual void ShowBytes(const ByteProgress&) {}
  virtual void ClearStopRequest() = 0;
};

}  // namespace velkora
