#include "ui/program.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "platform/locale_text.h"
#include "platform/process_signals.h"

namespace velkora::ui {

constexpr int kStatusStoppedBySignal = 130;

Program::Program(std::vector<std::string> arguments)
    : mainWindow(std::move(arguments)),
      chooseWindow(&mainWindow),
      selectTargetWindow(chooseWindow, &mainWindow),
      agreementWindow(&mainWindow),
      aboutWindow(&mainWindow) {
  mainWindow.SetWindows(&chooseWindow, &selectTargetWindow, &aboutWindow);
}

namespace {

// SIGTERM, SIGHUP or Ctrl-C in the starting terminal: a copy in progress is
// stopped after its block, as Stop does, and the program then ends; without
// a copy nothing is being written and the program ends at once, every open
// window with it.
void WatchStopSignals(TFmMain& mainWindow) {
  platform::InstallStopSignalHandlers();
  auto* watch = new QTimer(&mainWindow);
  QObject::connect(watch, &QTimer::timeout, &mainWindow, [&mainWindow] {
    // A closed main window is a program already on its way out.
    if (!platform::StopSignalReceived() || !mainWindow.isVisible()) return;
    mainWindow.close();
    if (!mainWindow.CopyInProgress()) QCoreApplication::exit(kStatusStoppedBySignal);
  });
  watch->start(200);
}

}  // namespace

int Program::Run() {
  if (agreementWindow.Declined()) return 0;
  WatchStopSignals(mainWindow);
  // Closing the main window ends the program.
  const bool quitOnClose = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(true);
  mainWindow.show();
  const int status = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(quitOnClose);
  return platform::StopSignalReceived() ? kStatusStoppedBySignal : status;
}

int RunVelkorandimastrix(int argc, char** argv) {
  platform::EnsureStandardDescriptorsOpen();
  QApplication application(argc, argv);
  platform::UseEnvironmentLocale();
  QApplication::setApplicationName(QStringLiteral("velkorandimastrix"));
  QApplication::setDesktopFileName(QStringLiteral("velkorandimastrix"));
  QApplication::setWindowIcon(
      QIcon::fromTheme(QStringLiteral("velkorandimastrix"), QIcon(QStringLiteral(":/velkorandimastrix.svg"))));
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  Program program(std::move(arguments));
  return program.Run();
}

}  // namespace velkora::ui
