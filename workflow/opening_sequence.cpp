#include "workflow/opening_sequence.h"

#include "common/device_text.h"

namespace velkora {
namespace {

// A drive that answered its first question and failed a later one ends the
// program before any window lists it.
bool DrivesListed(const Enumeration& enumeration, OpeningWindows& windows) {
  if (enumeration.fatalError == 0) return true;
  windows.ShowFatalError(DeviceAccessErrorText(enumeration.fatalError), "Error");
  return false;
}

}  // namespace

bool RunStartupChecks(const std::vector<std::string>& arguments, CopyLog& log, OpeningWindows& windows) {
  log.SetDebug(DebugRequested(arguments));
  if (!SystemSupported()) {
    windows.ShowFatalError(UnsupportedSystem().body, UnsupportedSystem().caption);
    return false;
  }
  windows.StartupChecksPassed();
  return true;
}

OpeningEnd RunOpeningSequence(CopySession& session, CopyLog& log, const std::vector<std::string>& arguments,
                              OpeningWindows& windows) {
  windows.ShowWarning(FirstReleaseNotice());
  if (!RunStartupChecks(arguments, log, windows)) return OpeningEnd::Failed;
  // Each list is taken just before its window: a drive plugged in meanwhile shows.
  if (!DrivesListed(session.ListSourceDrives(), windows)) return OpeningEnd::Failed;
  if (!windows.ChooseSource(session)) return OpeningEnd::Quit;
  if (!DrivesListed(session.ListTargetDrives(), windows)) return OpeningEnd::Failed;
  if (!windows.ChooseTarget(session)) return OpeningEnd::Quit;
  if (Status opened = session.Open(log); !opened) {
    windows.ShowFatalError(EscapeControlCharacters(opened.Error().text), "Error");
    return OpeningEnd::Failed;
  }
  windows.ShowEndpoints(EscapeControlCharacters(session.SourceText()), EscapeControlCharacters(session.TargetText()));
  return OpeningEnd::Ready;
}

}  // namespace velkora
