#pragma once
// The drive side of velkora: `velkora list`, choosing drives by path for a
// copy, and the last question before a drive is overwritten.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/endpoint_table.h"
#include "platform/controlling_terminal.h"
#include "workflow/copy_session.h"

namespace velkora::cli {

// velkora list [--json]. Returns the exit status.
int RunList(bool json, std::FILE* out, std::FILE* err);

// Asks on the terminal before a drive is overwritten, with what the drive
// holds now and whether the source fits; --yes answers for scripts.
class DriveConfirmation final : public CopyFrontEnd {
 public:
  DriveConfirmation(bool assumeYes, std::unique_ptr<platform::ControllingTerminal> terminal)
      : assumeYes_(assumeYes), terminal_(std::move(terminal)) {}
  bool ConfirmOverwrite(const std::string& targetText) override;

 private:
  bool assumeYes_;
  std::unique_ptr<platform::ControllingTerminal> terminal_;
};

// The question as the terminal shows it: the question of the windows, and
// before it the log's warning lines when the log goes elsewhere.
std::string OverwriteQuestionText(const std::string& targetText, bool withLogWarning);

}  // namespace velkora::cli
