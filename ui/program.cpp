#include "ui/program.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "platform/locale_text.h"
#include "platform/process_signals.h"
#include "workflow/product_texts.h"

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

// The same layout as velkora's usage: the build makes both manual pages from it.
constexpr char kUsage[] =
    "Usage:\n"
    "  velkorandimastrix [--debug] [QT-OPTION...]\n"
    "  velkorandimastrix --help\n"
    "  velkorandimastrix --version\n"
    "\n"
    "The windows that copy a drive or an image file onto a drive or an image\n"
    "file, sector by sector, from the first byte to the last; velkora does the\n"
    "same on the command line.\n"
    "  --debug  as the first argument, in any case: add the block sizes and other\n"
    "           detail to the copy log\n"
    "  QT-OPTION  an option of Qt's, such as -platform offscreen or -display :1\n"
    "\n"
    "Without root, the program reaches a drive through velkora-helper, which\n"
    "pkexec starts once an administrator has authenticated.\n"
    "\n"
    "Exit status: 0 when the main window is closed or the agreement declined;\n"
    "130 when SIGTERM, SIGHUP or Ctrl-C ended the program.\n";

// --help and --version are answered before Qt starts: they need no display.
std::optional<int> AnswerAlone(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const std::string argument = argv[1];
  if (argument == "--help")
    std::fputs(kUsage, stdout);
  else if (argument == "--version")
    std::fputs(VersionText("velkorandimastrix").c_str(), stdout);
  else
    return std::nullopt;
  return 0;
}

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
  if (const std::optional<int> status = AnswerAlone(argc, argv)) return *status;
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
