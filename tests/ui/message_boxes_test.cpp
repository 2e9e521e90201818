// Task dialogs: the result numbers of each button, and Escape or the close
// box on a real box, shown and answered by key and window events.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <functional>

#include "ui/message_boxes.h"
#include "ui_fixtures.h"

namespace velkora::testing {
namespace {

using namespace ui;

TEST(ShowTaskDialog, EachButtonGivesItsResultNumber) {
  struct Case {
    int buttons;
    QMessageBox::StandardButton pressed;
    int result;
  };
  // Close has no result number of its own name here: the row expects kResultAbort. Yes with Cancel
  // appears twice, once for each answer, since the result must follow the button pressed and not
  // the set offered.
  const std::vector<Case> cases = {
      {kButtonOk, QMessageBox::Ok, kResultOk},
      {kButtonYes | kButtonCancel, QMessageBox::Yes, kResultYes},
      {kButtonYes | kButtonCancel, QMessageBox::Cancel, kResultCancel},
      {kButtonYes | kButtonNo, QMessageBox::No, kResultNo},
      {kButtonRetry | kButtonCancel, QMessageBox::Retry, kResultRetry},
      {kButtonClose, QMessageBox::Close, kResultAbort},
  };
  for (const Case& c : cases) {
    QueuedStandIn standIn;
    standIn.answers.push_back(c.pressed);
    EXPECT_EQ(ShowTaskDialog(nullptr, "Caption", "Title", "Body", kIconWarning, c.buttons), c.result) << c.buttons;
    EXPECT_EQ(standIn.boxes.at(0).caption, "Caption");
    EXPECT_EQ(standIn.boxes.at(0).text, "Title");
    EXPECT_EQ(standIn.boxes.at(0).informativeText, "Body");
  }
}

TEST(ShowTaskDialog, EscapeOrTheCloseBoxGiveCancelWhenThereIsOne) {
  struct Case {
    int buttons;
    bool escape;  // else the close box
    int result;
    // Rows that leave this out pass 0, which names no default button; the last two name Cancel and
    // must give the same result.
    int defaultButton = 0;
  };
  // With OK alone there is no Cancel to fall back on, so Escape gives kResultOk.
  const std::vector<Case> cases = {
      {kButtonYes | kButtonCancel, true, kResultCancel},
      {kButtonYes | kButtonCancel, false, kResultCancel},
      {kButtonOk, true, kResultOk},
      {kButtonYes | kButtonCancel, true, kResultCancel, kButtonCancel},
      {kButtonYes | kButtonCancel, false, kResultCancel, kButtonCancel},
  };
  for (const Case& c : cases) {
    WhenShown shown;
    // The handler must be registered before ShowTaskDialog, which returns only once the box has
    // been answered.
    shown.On("TaskDialog", [escape = c.escape](QWidget* box) {
      if (escape) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        box->close();
      }
    });
    EXPECT_EQ(
        ShowTaskDialog(nullptr, "Warning", "Title", std::string(3000, 'x'), kIconWarning, c.buttons, c.defaultButton),
        c.result);
  }
}

// Enter presses the default button: the first affirmative one, or the one
// the caller names; a click or a button's key still answers with any other.
TEST(ShowTaskDialog, EnterPressesTheDefaultButtonTheOthersStillAnswer) {
  struct Case {
    int defaultButton;
    std::function<void(QMessageBox*)> answer;
    int result;
  };
  const auto held = [](QMessageBox* box) { HoldKey(box, Qt::Key_Return, 3); };
  const std::vector<Case> cases = {
      {0, held, kResultYes},
      {kButtonCancel, held, kResultCancel},
      {kButtonCancel, [](QMessageBox* box) { TypeKey(box, Qt::Key_Y); }, kResultYes},
      {kButtonCancel, [](QMessageBox* box) { Click(box->button(QMessageBox::Yes)); }, kResultYes},
  };
  for (const Case& c : cases) {
    WhenShown shown;
    // Capturing the case by reference is enough, because the box is answered before this turn of
    // the loop ends.
    shown.On("TaskDialog", [&c](QWidget* box) { c.answer(static_cast<QMessageBox*>(box)); });
    EXPECT_EQ(
        ShowTaskDialog(nullptr, "Warning", "Title", "Body", kIconWarning, kButtonYes | kButtonCancel, c.defaultButton),
        c.result)
        << c.defaultButton;
  }
}

// Each description is joined with the pattern after it. The pattern *.* becomes a bare *, which
// also matches names without a dot.
TEST(NameFilters, PipePairsBecomeQtFilters) {
  EXPECT_EQ(NameFiltersOf("Raw image (dd image)|*.img|Compressed image|*.imgc|All Files|*.*"),
            (QStringList{"Raw image (dd image) (*.img)", "Compressed image (*.imgc)", "All Files (*)"}));
}

}  // namespace
}  // namespace velkora::testing
