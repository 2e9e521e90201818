#pragma once
// The program: its windows, created in the order the rest expects (the main
// window, the two selection windows, the agreement, About), and the message
// loop that runs until the main window closes.
#include <memory>
#include <string>
#include <vector>

#include "winui/main_window.h"
#include "winui/selection_windows.h"
#include "winui/small_windows.h"

namespace velkora::winui {

struct Program {
  // Tests replace the drive services of mainWindow.Session() before Run.
  explicit Program(std::vector<std::string> arguments);

  // Shows the main window and runs the message loop; the exit status.
  int Run();

  TFmMain mainWindow;
  TFmChoose chooseWindow;
  TfmSelectTarget selectTargetWindow;
  TfmLicenseAgreement agreementWindow;
  TfmAbout aboutWindow;
};

// The program entry: --help and --version answered alone, else the windows.
int RunVelkorandimastrix(const std::vector<std::string>& arguments);

}  // namespace velkora::winui
