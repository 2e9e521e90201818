#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "platform/command_line.h"
#include "platform/locale_text.h"
#include "platform/process_signals.h"

int main(int argc, char** argv) {
  velkora::platform::EnsureStandardDescriptorsOpen();
  velkora::platform::UseEnvironmentLocale();
  velkora::platform::InstallStopSignalHandlers();
  velkora::platform::IgnoreBrokenPipes();
  // A failed range or overflow check abandons the action; the command's one
  // action is the whole run, so it ends with the check's text, not an abort.
  try {
    return velkora::cli::RunVelkora(velkora::platform::ProgramArguments(argc, argv), stdout, stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velkora: %s\n", error.what());
    return velkora::cli::kExitFailed;
  }
}
