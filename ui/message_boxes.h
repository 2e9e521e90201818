#pragma once
// How the windows ask and tell: message boxes with the Windows result numbers
// the rest of the program was written against, the file dialogs, the fonts,
// and a stand-in through which tests and tools answer in place of a person.
#include <QFont>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "workflow/product_texts.h"

class QWidget;

namespace velkora::ui {

// Button bits of a task dialog.
inline constexpr int kButtonOk = 1, kButtonYes = 2, kButtonNo = 4, kButtonCancel = 8, kButtonRetry = 16,
                     kButtonClose = 32;
// Icon numbers.
inline constexpr int kIconInformation = 81, kIconWarning = 84, kIconError = 98, kIconQuestion = 99;
// Results, numbered as dialog results on Windows.
inline constexpr int kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3, kResultRetry = 4,
                     kResultYes = 6, kResultNo = 7;

struct FileDialogRequest {
  bool save = false;
  QString directory;        // empty: the dialog's own default
  QStringList nameFilters;  // Qt's form, "Compressed image (*.imgc)"
  int filterIndex = 1;      // counted from 1
  QString defaultSuffix;    // without the dot
};

struct FileChoice {
  QString path;
  int filterIndex = 1;
};

// Answers in place of the user. Tests put answers in a queue; the screenshot
// tool shows each box, saves its picture and then answers.
class UserStandIn {
 public:
  virtual ~UserStandIn() = default;
  // The box is built but not shown; the result is the button pressed.
  virtual QMessageBox::StandardButton AnswerBox(QMessageBox& box) = 0;
  // Nothing for a cancelled dialog.
  virtual std::optional<FileChoice> ChooseFile(QWidget* owner, const FileDialogRequest& request) = 0;
};

// Installs a stand-in (nullptr: the user answers again).
void SetUserStandIn(UserStandIn* standIn);

// Caption as the window title, the bold title, the body, the icon and the
// buttons; returns the result number. Escape or the close box give Cancel
// when the box has a Cancel button. Enter presses the default button: the
// box's first affirmative one, unless defaultButton names another of its
// buttons (one bit).
int ShowTaskDialog(QWidget* owner, const std::string& caption, const std::string& title, const std::string& body,
                   int icon, int buttons, int defaultButton = 0);
int ShowTaskDialog(QWidget* owner, const TaskDialogText& text, int icon, int buttons, int defaultButton = 0);

// Shows the error and ends the program with status 1 (a failure must not
// look like success to whoever started it): every event loop, the modal
// windows' included, ends, and none starts again. The caller returns.
void ShowFatalError(const std::string& text, const std::string& caption);

// Runs an open or save dialog (or asks the stand-in).
std::optional<FileChoice> RunFileDialog(QWidget* owner, const FileDialogRequest& request);

// The person's own answer, whatever stand-in is installed: the box shown
// modally and the button that closed it (Cancel for Escape or the close box
// when the box has no escape button), and the real file dialog. A stand-in
// may hand a box or a dialog on to these.
QMessageBox::StandardButton ExecBox(QMessageBox& box);
std::optional<FileChoice> ExecFileDialog(QWidget* owner, const FileDialogRequest& request);

// "Raw image (dd image)|*.img|..." pairs as Qt name filters; "*.*" means every
// file, which Qt writes "*".
QStringList NameFiltersOf(const std::string& pipeSeparated);

// A chosen name as the bytes the system knows it by (not every file name is
// valid UTF-8), and back.
std::string LocalPath(const QString& path);
QString DisplayPath(const std::string& path);

bool IsVistaOrLater();
void UseIconTitleFont(QFont& font);
void UseCalibriFont(QFont& font);
void UseExplorerTheme(QWidget* widget);

}  // namespace velkora::ui
