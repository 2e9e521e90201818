/*
 * Answers a lone --help or --version in a message box; with other arguments it builds the windows
 * and runs the main message loop. The agreement is put to the user while Program is being
 * constructed, so Run can find the program already ending and return before the main window is
 * shown. The exit code is the status recorded with the quit request.
 */
#include "winui/program.h"

#include "winui/message_boxes.h"
#include "workflow/product_texts.h"

namespace velkora::winui {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  velkorandimastrix [--debug]\n"
    "  velkorandimastrix --help\n"
    "  velkorandimastrix --version\n"
    "\n"
    "The windows that copy a drive or an image file onto a drive or an image\n"
    "file, sector by sector, from the first byte to the last; velkora does the\n"
    "same on the command line.\n"
    "  --debug  as the first argument, in any case: add the block sizes and other\n"
    "           detail to the copy log\n";

}  // namespace

// selectTargetWindow copies its dialog filter from chooseWindow, so chooseWindow has to stay
// declared before it.
Program::Program(std::vector<std::string> arguments)
    : mainWindow(std::move(arguments)), selectTargetWindow(chooseWindow) {
  mainWindow.SetWindows(&chooseWindow, &selectTargetWindow, &aboutWindow);
}

int Program::Run() {
  if (agreementWindow.Declined() || QuitRequested()) return QuitStatus();
  mainWindow.Show();
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the comparison ends the loop on both.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(mainWindow.Handle(), &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return QuitStatus();
}

int RunVelkorandimastrix(const std::vector<std::string>& arguments) {
  // A program of the windows subsystem has no console: its answers to
  // --help and --version are shown in a box.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version")) {
    const std::string text = arguments[0] == "--help" ? kUsage : VersionText("velkorandimastrix");
    ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(ProductLine()).c_str(), MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  Program program(arguments);
  return program.Run();
}

}  // namespace velkora::winui
