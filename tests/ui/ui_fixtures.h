#pragma once
// What the window tests put around the real windows: a settings folder of
// their own, a stand-in that answers boxes and file dialogs from queues, and
// actions run from the event loop when a window is shown.
#include <QMessageBox>
#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/message_boxes.h"

class QTreeWidget;
class QWidget;

namespace velkora::testing {

// Points the settings at a fresh folder for the test's life.
class ConfigFolder {
 public:
  ConfigFolder();
  ~ConfigFolder();
  std::string File(const std::string& key) const;
  void Store(const std::string& key, const std::string& value) const;
  // The stored bytes; nothing when the file does not exist.
  std::optional<std::string> Stored(const std::string& key) const;
  const std::string& Path() const { return dir_.Path(); }

 private:
  TempDir dir_{"velkora-config"};
};

struct SeenBox {
  std::string caption, text, informativeText;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The button Enter presses; NoButton when the box chooses when shown.
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers boxes and file dialogs in order; an unexpected one fails the test
// and is answered like a closed box. An answer of NoButton shows the real box
// for the test to answer by real input; with realFileDialogs, the real file
// dialogs run.
class QueuedStandIn final : public ui::UserStandIn {
 public:
  QueuedStandIn() { ui::SetUserStandIn(this); }
  ~QueuedStandIn() override { ui::SetUserStandIn(nullptr); }

  QMessageBox::StandardButton AnswerBox(QMessageBox& box) override;
  std::optional<ui::FileChoice> ChooseFile(QWidget* owner, const ui::FileDialogRequest& request) override;

  void AnswerFile(const std::string& path, int filterIndex) {
    files.push_back(ui::FileChoice{ui::DisplayPath(path), filterIndex});
  }

  std::deque<QMessageBox::StandardButton> answers;
  // Runs while a box waits for its answer, as if the person took their time.
  std::function<void(QMessageBox&)> whileAsked;
  std::deque<std::optional<ui::FileChoice>> files;
  bool realFileDialogs = false;
  std::vector<SeenBox> boxes;
  std::vector<ui::FileDialogRequest> requests;
};

// Runs each action, once, from the event loop when a window of that object
// name is next shown (a modal window is then in its own loop).
class WhenShown final : public QObject {
 public:
  WhenShown();
  ~WhenShown() override;
  void On(const std::string& objectName, std::function<void(QWidget*)> action);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::map<std::string, std::deque<std::function<void(QWidget*)>>> actions_;
};

// Real mouse and key input on a list's rows (counted from 1).
void ClickRow(QTreeWidget* list, int row);
void DoubleClickRow(QTreeWidget* list, int row);
void ClickBesideRows(QTreeWidget* list);
void PressKey(QWidget* widget, int key);
// Keys as the keyboard sends them, through the window's platform window to
// its focus widget: one press and release, or a key held down since an
// earlier window (presses that repeat, while the window is shown).
void TypeKey(QWidget* window, int key);
void HoldKey(QWidget* window, int key, int repeats);
void Click(QWidget* button);
// The texts of a list row, cell by cell.
std::vector<std::string> RowTexts(QTreeWidget* list, int row);
// The lines of a memo, without their timestamps.
std::vector<std::string> LogTexts(const QString& memoText);

}  // namespace velkora::testing
