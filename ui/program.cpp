#include "ui/program.h"

#include <QApplication>
#include <QIcon>

#include "platform/locale_text.h"
#include "platform/process_signals.h"

namespace velkora::ui {

Program::Program(std::vector<std::string> arguments)
    : mainWindow(std::move(arguments)),
      chooseWindow(&mainWindow),
      selectTargetWindow(chooseWindow, &mainWindow),
      agreementWindow(&mainWindow),
      aboutWindow(&mainWindow) {
  mainWindow.SetWindows(&chooseWindow, &selectTargetWindow, &aboutWindow);
}

int Program::Run() {
  if (agreementWindow.Declined()) return 0;
  // Closing the main window ends the program.
  const bool quitOnClose = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(true);
  mainWindow.show();
  const int status = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(quitOnClose);
  return status;
}

int RunVelkorandimastrix(int argc, char** argv) {
  platform::EnsureStandardDescriptorsOpen();
  QApplication application(argc, argv);
  platform::UseEnvironmentLocale();
  QApplication::setWindowIcon(
      QIcon::fromTheme(QStringLiteral("velkorandimastrix"), QIcon(QStringLiteral(":/velkorandimastrix.svg"))));
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  Program program(std::move(arguments));
  return program.Run();
}

}  // namespace velkora::ui
