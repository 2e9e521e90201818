#pragma once
// How the Win32 windows ask and tell: the system's task dialog, the plain
// message box, the open and save dialogs, and a stand-in through which tests
// and the picture tour answer in place of a person.
#include <windows.h>

#include <optional>
#include <string>

#include "workflow/product_texts.h"

namespace velkora::winui {

class Window;

// Button bits of a task dialog, as the system numbers them.
inline constexpr int kButtonOk = 1, kButtonYes = 2, kButtonNo = 4, kButtonCancel = 8, kButtonRetry = 16,
                     kButtonClose = 32;
// Icon numbers: the system's own icon resources.
inline constexpr int kIconInformation = 81, kIconWarning = 84, kIconError = 98, kIconQuestion = 99;
// Results, numbered as dialog results.
inline constexpr int kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3, kResultRetry = 4,
                     kResultYes = 6, kResultNo = 7;

struct TaskDialogRequest {
  HWND owner = nullptr;
  std::string caption;
  std::string title;
  std::string body;
  int icon = kIconWarning;
  int buttons = kButtonOk;
  int defaultButton = 0;         // a button bit; 0: the system's choice
  bool plainMessageBox = false;  // MessageBoxW instead of a task dialog
};

struct FileDialogRequest {
  HWND owner = nullptr;
  bool save = false;
  std::string directory;         // empty: the dialog's own default
  std::string filter;            // "Raw image (dd image)|*.img|..."
  int filterIndex = 1;           // counted from 1
  std::string defaultExtension;  // without the dot
};

struct FileChoice {
  std::string path;
  int filterIndex = 1;
};

// Answers in place of the user.
class UserStandIn {
 public:
  virtual ~UserStandIn() = default;
  virtual int AnswerTaskDialog(const TaskDialogRequest& request) = 0;
  // Nothing for a cancelled dialog.
  virtual std::optional<FileChoice> ChooseFile(const FileDialogRequest& request) = 0;
  // The program has reached a moment ("FmChoose" and "fmSelectTarget" shown,
  // "TFmMain ready", "copy finished", "TfmAbout", "TfmLicenseAgreement"):
  // tests look at the windows here and post what they do next.
  virtual void Reached(const std::string& /*moment*/, Window& /*window*/) {}
};

// Installs a stand-in (nullptr: the user answers again).
void SetUserStandIn(UserStandIn* standIn);
UserStandIn* CurrentStandIn();

// The task dialog (or the stand-in's answer): caption as its title, the
// bold main instruction, the body, the icon and the buttons; returns the
// result number.
int ShowTaskDialog(HWND owner, const std::string& caption, const std::string& title, const std::string& body, int icon,
                   int buttons, int defaultButton = 0);
int ShowTaskDialog(HWND owner, const TaskDialogText& text, int icon, int buttons, int defaultButton = 0);
// The system's own dialog, whatever stand-in is installed. pressAtOnce, when
// not 0, is a result number whose button is pressed as soon as the dialog is
// up (tests check the real dialog this way); shownCaption receives the
// title of the dialog's window.
int ExecTaskDialog(const TaskDialogRequest& request, int pressAtOnce = 0, std::string* shownCaption = nullptr);

// A plain system message box with the information icon and OK.
void ShowPlainMessage(const std::string& caption, const std::string& text);

// Shows the error and asks the program to end with status 1: a failure
// must not look like success to whoever started it. The caller returns.
void ShowFatalError(const std::string& text, const std::string& caption);

// The open or save dialog (or the stand-in's choice).
std::optional<FileChoice> RunFileDialog(const FileDialogRequest& request);

}  // namespace velkora::winui
