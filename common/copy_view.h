#pragma once
// How a copy shows itself. The main window and the command line each
// implement this; the copy job knows neither.
#include <string>

#include "common/copy_log.h"

namespace velkora {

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
  virtual void ClearStopRequest() = 0;
};

}  // namespace velkora
