#pragma once
// What reserving, locking and releasing drives tell the copy log: detail
// lines, written only with the debug flag, and lines without a timestamp.
// In the program they go straight to the copy log; in the privileged helper
// they travel back to the program that asked, which writes them there.
#include <string_view>

#include "common/copy_log.h"

namespace velkora {

class DriveLog {
 public:
  virtual ~DriveLog() = default;
  virtual void Detail(std::string_view text) = 0;
  virtual void Untimed(std::string_view text) = 0;
};

class CopyLogLines final : public DriveLog {
 public:
  explicit CopyLogLines(CopyLog& log) : log_(log) {}
  void Detail(std::string_view text) override { log_.AddDebugLine(text); }
  void Untimed(std::string_view text) override { log_.AddLineWithoutTimestamp(text); }

 private:
  CopyLog& log_;
};

}  // namespace velkora
