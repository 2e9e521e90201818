/*
 * Turns the Windows command line into narrow strings and runs the program with them, returning its
 * result as the exit code.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>
#include <vector>

#include "winui/program.h"
#include "winui/window_base.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  // Word 0 is the program itself.
  for (int i = 1; words && i < count; ++i) arguments.push_back(velkora::winui::Narrow(words[i]));
  ::LocalFree(words);
  return velkora::winui::RunVelkorandimastrix(arguments);
}
