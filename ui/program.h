#pragma once
// The program entry: the windows in the order the program creates them, and
// the message loop.
#include <memory>
#include <string>
#include <vector>

#include "ui/main_window.h"
#include "ui/selection_windows.h"
#include "ui/small_windows.h"

namespace velkora::ui {

class Program {
 public:
  // Creates the windows; the agreement shows itself here at a first start.
  // A QApplication must exist.
  explicit Program(std::vector<std::string> arguments);
  // Shows the main window and runs the message loop; the exit status.
  int Run();

  TFmMain mainWindow;
  TFmChoose chooseWindow;
  TfmSelectTarget selectTargetWindow;
  TfmLicenseAgreement agreementWindow;
  TfmAbout aboutWindow;
};

// What main() does: the application object, the program, its exit status.
int RunVelkorandimastrix(int argc, char** argv);

}  // namespace velkora::ui
