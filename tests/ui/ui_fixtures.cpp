/*
 * Feeds the window tests with settings, answers and input in place of a person. Settings go to a
 * temporary folder through XDG_CONFIG_HOME, so a ConfigFolder has to exist before a window reads
 * them. When a window is shown, WhenShown starts the queued action from the event loop; the action
 * sends mouse and key events through the helpers below, and boxes or file dialogs that these bring
 * up are answered by QueuedStandIn from its queues, which records them for later checks.
 */
#include "ui_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "workflow/settings_store.h"

namespace velkora::testing {

ConfigFolder::ConfigFolder() { ::setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1); }

ConfigFolder::~ConfigFolder() { ::unsetenv("XDG_CONFIG_HOME"); }

std::string ConfigFolder::File(const std::string& key) const { return dir_.Path() + "/Velkora." + key; }

void ConfigFolder::Store(const std::string& key, const std::string& value) const {
  WriteFileBytes(File(key), std::vector<uint8_t>(value.begin(), value.end()));
}

std::optional<std::string> ConfigFolder::Stored(const std::string& key) const {
  if (!std::filesystem::exists(File(key))) return std::nullopt;
  const std::vector<uint8_t> bytes = ReadFileBytes(File(key));
  return std::string(bytes.begin(), bytes.end());
}

QMessageBox::StandardButton QueuedStandIn::AnswerBox(QMessageBox& box) {
  QPushButton* defaultButton = box.defaultButton();
  boxes.push_back({box.windowTitle().toStdString(), box.text().toStdString(), box.informativeText().toStdString(),
                   box.standardButtons(), box.icon(),
                   defaultButton ? box.standardButton(defaultButton) : QMessageBox::NoButton});
  // Runs after the box is recorded and before the queue is read, so it can still push the answer.
  if (whileAsked) whileAsked(box);
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected box: " << boxes.back().caption << " / " << boxes.back().text << " / "
                  << boxes.back().informativeText;
    // The test has failed already; a closed box's answer lets the window go on instead of waiting
    // for a person.
    return box.standardButtons() & QMessageBox::Cancel ? QMessageBox::Cancel : QMessageBox::Ok;
  }
  const QMessageBox::StandardButton answer = answers.front();
  answers.pop_front();
  return answer == QMessageBox::NoButton ? ui::ExecBox(box) : answer;
}

std::optional<ui::FileChoice> QueuedStandIn::ChooseFile(QWidget* owner, const ui::FileDialogRequest& request) {
  requests.push_back(request);
  if (realFileDialogs) return ui::ExecFileDialog(owner, request);
  if (files.empty()) {
    ADD_FAILURE() << "unexpected file dialog";
    return std::nullopt;
  }
  // A queued nullopt is a cancelled dialog, which differs from an empty queue: that one fails the
  // test.
  std::optional<ui::FileChoice> choice = files.front();
  files.pop_front();
  return choice;
}

WhenShown::WhenShown() { qApp->installEventFilter(this); }

WhenShown::~WhenShown() { qApp->removeEventFilter(this); }

void WhenShown::On(const std::string& objectName, std::function<void(QWidget*)> action) {
  actions_[objectName].push_back(std::move(action));
}

bool WhenShown::eventFilter(QObject* watched, QEvent* event) {
  // The application-wide filter sees events of objects of many kinds; isWidgetType makes the cast
  // valid and isWindow leaves out child widgets.
  if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
    auto found = actions_.find(watched->objectName().toStdString());
    if (found != actions_.end() && !found->second.empty()) {
      auto action = std::move(found->second.front());
      found->second.pop_front();
      auto* window = static_cast<QWidget*>(watched);
      // The zero timer lets the show event finish first. With window as its context, the action is
      // dropped if the window is destroyed before then.
      QTimer::singleShot(0, window, [window, action = std::move(action)] { action(window); });
    }
  }
  return false;
}

namespace {
// Rows count from 1 and Qt's items from 0; the rectangle is in viewport coordinates, which is why
// clicks go to the viewport.
QPoint RowCentre(QTreeWidget* list, int row) { return list->visualItemRect(list->topLevelItem(row - 1)).center(); }
}  // namespace

void ClickRow(QTreeWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCentre(list, row));
}

void DoubleClickRow(QTreeWidget* list, int row) {
  // A double-click arrives after the press and release of a first click.
  ClickRow(list, row);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowCentre(list, row));
}

void ClickBesideRows(QTreeWidget* list) {
  // The point is 5 pixels in from the lower left corner, so the rows must leave the bottom of the
  // list free.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 5));
}

void PressKey(QWidget* widget, int key) { QTest::keyClick(widget, static_cast<Qt::Key>(key)); }

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

void TypeKey(QWidget* window, int key) { QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key)); }

void HoldKey(QWidget* window, int key, int repeats) {
  const char ascii = QTest::keyToAscii(static_cast<Qt::Key>(key));
  const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
  for (int i = 0; i < repeats && window->isVisible(); ++i)
    QTest::simulateEvent(window->windowHandle(), true, key, Qt::NoModifier, text, true);
}

std::vector<std::string> RowTexts(QTreeWidget* list, int row) {
  std::vector<std::string> texts;
  QTreeWidgetItem* item = list->topLevelItem(row - 1);
  for (int column = 0; column < list->columnCount(); ++column) texts.push_back(item->text(column).toStdString());
  return texts;
}

std::vector<std::string> LogTexts(const QString& memoText) {
  std::vector<std::string> lines;
  for (const QString& line : memoText.split(u'\n')) {
    // "timestamp   text": the text follows the first run of three blanks.
    const qsizetype at = line.indexOf(QLatin1String("   "));
    // "12:00   Ready" has its blanks at 5, so mid(8) gives "Ready"; a line without three blanks is
    // kept whole.
    lines.push_back(at < 0 ? line.toStdString() : line.mid(at + 3).toStdString());
  }
  return lines;
}

}  // namespace velkora::testing
