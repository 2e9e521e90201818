#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "platform/locale_text.h"
#include "platform/process_signals.h"

int main(int argc, char** argv) {
  velkora::platform::UseEnvironmentLocale();
  velkora::platform::InstallStopSignalHandlers();
  velkora::platform::IgnoreBrokenPipes();
  return velkora::cli::RunVelkora(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
