#pragma once
// What happens once the main window is first on the screen, the same in every
// front end: the notice, the start-up checks, choosing the source and then
// the target from fresh drive lists, opening the pair (which writes the head
// of the log) and showing the endpoints. The front end brings its windows;
// the order is kept here.
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "workflow/copy_session.h"
#include "workflow/product_texts.h"

namespace velkora {

// The windows the opening shows, each front end's own.
class OpeningWindows {
 public:
  virtual ~OpeningWindows() = default;
  // A box with a warning icon and one OK button; returns once it is closed.
  virtual void ShowWarning(const TaskDialogText& text) = 0;
  // The error that ends the program with status 1: the front end leaves its
  // message loop once the sequence has returned.
  virtual void ShowFatalError(const std::string& text, const std::string& caption) = 0;
  // The start-up checks passed: the windows take their titles and texts.
  virtual void StartupChecksPassed() {}
  // The selection windows over the session's freshly listed tables: true once
  // an entry is selected (session.State().SelectedSource or SelectedTarget),
  // false when the user closed the window instead.
  virtual bool ChooseSource(CopySession& session) = 0;
  virtual bool ChooseTarget(CopySession& session) = 0;
  // Both endpoints are open; their texts come with control characters escaped.
  virtual void ShowEndpoints(const std::string& sourceText, const std::string& targetText) = 0;
};

enum class OpeningEnd {
  Ready,   // both endpoints open and shown: START can be pressed
  Quit,    // the user closed a selection window: the program ends with 0
  Failed,  // a fatal error was shown: the program ends with 1
};

// The debug flag ("--debug" as the first argument) and the system check, set
// on the log. False, after the fatal error was shown, when the program cannot
// run here.
bool RunStartupChecks(const std::vector<std::string>& arguments, CopyLog& log, OpeningWindows& windows);

// The whole opening, in order. Each step that fails ends it.
OpeningEnd RunOpeningSequence(CopySession& session, CopyLog& log, const std::vector<std::string>& arguments,
                              OpeningWindows& windows);

}  // namespace velkora
