/*
 * Runs the modal list in which a drive or an image file is picked; derived windows supply the
 * table entries, the opening of a file and the action of Continue. Construction prepares the form
 * and its event filters, then RunModal resets the result flags and shows the window, which focuses
 * the list and calls the derived FormShow. Clicks and Escape arrive through the event filter, and
 * a click brings Continue into step with the selection. Positions count from 1, as in the endpoint
 * table, while the tree's rows count from 0.
 */
#include "ui/drive_selection.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "common/copy_log.h"

#include "ui/message_boxes.h"
#include "ui/window_placement.h"
#include "ui_drive_selection.h"
#include "workflow/copy_session.h"
#include "workflow/product_texts.h"

namespace velkora::ui {
namespace {

// Widths in pixels for columns 0 to 5; the 0 marks column 1, which stretches over whatever width
// is left.
constexpr int kColumnWidths[] = {78, 0, 90, 160, 117, 100};

void SetLinkColour(QWidget* label, Qt::GlobalColor colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

bool StartDiskTool() {
  for (const char* tool : {"gnome-disks", "partitionmanager", "gparted"}) {
    const QString program = QStandardPaths::findExecutable(QLatin1String(tool));
    // The first tool found decides the result: if it fails to start, the later ones are not tried.
    if (!program.isEmpty()) return QProcess::startDetached(program, {});
  }
  return false;
}

DriveSelectionWindow::DriveSelectionWindow(const char* objectName, const char* prompt, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DriveSelectionForm>()) {
  ui_->setupUi(this);
  setObjectName(QLatin1String(objectName));
  ui_->Label2->setText(QLatin1String(prompt));
  ui_->Label1->setText(QLatin1String(kMakerWebAddress));
  // Must follow setupUi, which creates the widgets that are styled and connected here.
  FormCreate();
}

// Defined here because deleting the form needs its complete type, which the header only declares.
DriveSelectionWindow::~DriveSelectionWindow() = default;

void DriveSelectionWindow::FormCreate() {
  QFont windowFont = font();
  UseIconTitleFont(windowFont);
  UseCalibriFont(windowFont);
  setFont(windowFont);
  UseExplorerTheme(ui_->DriveList);
  SetLinkColour(ui_->Label1, Qt::blue);
  SetLinkColour(ui_->lbDiskManagement, Qt::blue);
  QFont underlined = ui_->lbDiskManagement->font();
  underlined.setUnderline(true);
  ui_->lbDiskManagement->setFont(underlined);

  QHeaderView* header = ui_->DriveList->header();
  // Otherwise the last column would grow too and compete with the stretching one for the spare
  // width.
  header->setStretchLastSection(false);
  for (int column = 0; column < 6; ++column) {
    if (kColumnWidths[column] == 0) {
      header->setSectionResizeMode(column, QHeaderView::Stretch);
    } else {
      ui_->DriveList->setColumnWidth(column, kColumnWidths[column]);
    }
  }
  ui_->DriveList->installEventFilter(this);
  // An item view gets its mouse events on the viewport but its keys on the list itself, so both
  // are watched.
  ui_->DriveList->viewport()->installEventFilter(this);
  ui_->Label1->installEventFilter(this);
  ui_->lbDiskManagement->installEventFilter(this);
  connect(ui_->DriveList, &QTreeWidget::itemDoubleClicked, this, [this] { DriveListDblClick(); });
  connect(ui_->btContinue, &QPushButton::clicked, this, [this] { btContinueClick(); });
}

void DriveSelectionWindow::FillRows(const TDeviceTableArray& table, int64_t count) {
  ui_->DriveList->clear();
  for (int position = 1; position <= count; ++position) {
    // The list owns the new row. One is added for the file entry too, though left blank, so that
    // rows and table positions stay aligned.
    new QTreeWidgetItem(ui_->DriveList);
    if (!table.At(position).IsFile) SetRow(position, DriveRowOf(table.At(position)));
  }
}

void DriveSelectionWindow::SetRow(int position, const ListRow& row) {
  // Position 3 is tree row 2. The row must already exist, as FillRows leaves it.
  QTreeWidgetItem* item = ui_->DriveList->topLevelItem(position - 1);
  const auto cells = row.Cells();
  // A control character in a name (a file called "a\nb") is shown escaped
  // rather than breaking the row.
  for (int column = 0; column < static_cast<int>(cells.size()); ++column)
    item->setText(column, QString::fromStdString(EscapeControlCharacters(cells[column])));
}

void DriveSelectionWindow::SetStatusText(const std::string& text) {
  ui_->StatusBar->showMessage(QString::fromStdString(text));
}

int DriveSelectionWindow::SelectedPosition() const {
  const QList<QTreeWidgetItem*> selected = ui_->DriveList->selectedItems();
  // With nothing selected the result is 0; tree row 0 gives 1.
  return selected.isEmpty() ? 0 : ui_->DriveList->indexOfTopLevelItem(selected.constFirst()) + 1;
}

void DriveSelectionWindow::SelectPosition(int position) {
  QTreeWidgetItem* item = ui_->DriveList->topLevelItem(position - 1);
  ui_->DriveList->setCurrentItem(item);
  item->setSelected(true);
}

int DriveSelectionWindow::RowCount() const { return ui_->DriveList->topLevelItemCount(); }

void DriveSelectionWindow::EnableContinue(bool enabled) { ui_->btContinue->setEnabled(enabled); }

void DriveSelectionWindow::RefuseTooSmall() { ShowTaskDialog(nullptr, TooSmallDevice(), kIconInformation, kButtonOk); }

void DriveSelectionWindow::ShowWarning(const TaskDialogText& text) {
  ShowTaskDialog(this, text, kIconWarning, kButtonOk);
}

bool DriveSelectionWindow::RunModal() {
  // Cleared on each run, so an earlier choice cannot count again: unless Choose runs, closing the
  // window returns false.
  chosen_ = false;
  terminateRequested_ = false;
  // On the screen's middle, not over the main window wherever it was moved.
  CentreOnScreen(this);
  exec();
  return chosen_;
}

void DriveSelectionWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ui_->DriveList->setFocus();
  FormShow();
}

bool DriveSelectionWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool leftButton = (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress) &&
                          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  if (watched == ui_->DriveList->viewport()) {
    if (event->type() == QEvent::MouseButtonRelease) {
      // A click beside the rows leaves none selected.
      if (!ui_->DriveList->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
        ui_->DriveList->clearSelection();
      // Comes after the clearing above, so a click on empty space also turns Continue off.
      DriveListClick();
    }
  } else if (watched == ui_->DriveList && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      DriveListKeyDown(key);
      // Consumed here, so the list does not handle the key as well.
      return true;
    }
  } else if (watched == ui_->lbDiskManagement && event->type() == QEvent::MouseButtonRelease && leftButton) {
    lbDiskManagementClick();
  } else if (watched == ui_->Label1 && leftButton) {
    // Red while the left button is held on the link, blue again after.
    const bool pressed = event->type() == QEvent::MouseButtonPress;
    SetLinkColour(ui_->Label1, pressed ? Qt::red : Qt::blue);
    if (!pressed) Label1Click();
  }
  return QDialog::eventFilter(watched, event);
}

// Escape ends the program from the list alone (its filter takes it there);
// anywhere else in the window, on Continue or a link, it does nothing.
void DriveSelectionWindow::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject the window on this key; accepting the event ends it here.
  if (event->matches(QKeySequence::Cancel)) return event->accept();
  QDialog::keyPressEvent(event);
}

void DriveSelectionWindow::DriveListClick() {
  const int position = SelectedPosition();
  // The position is tested first, so row -1 is never read. A row without capacity text, such as a
  // file row not yet filled, keeps Continue off.
  ui_->btContinue->setEnabled(position > 0 &&
                              !ui_->DriveList->topLevelItem(position - 1)->text(kCapacityColumn).isEmpty());
}

void DriveSelectionWindow::DriveListDblClick() {
  const int position = SelectedPosition();
  // Double-clicking a drive row does nothing.
  if (position > 0 && EntryAt(position).IsFile) OpenFileRow(position);
}

void DriveSelectionWindow::DriveListKeyDown(int key) {
  if (key != Qt::Key_Escape) return;
  // Set before reject ends the modal loop, so whoever called RunModal can tell this from a plain
  // close.
  terminateRequested_ = true;
  reject();
}

void DriveSelectionWindow::lbDiskManagementClick() {
  if (!StartDiskTool()) ShowTaskDialog(this, NoDiskTool(), kIconWarning, kButtonOk);
}

void DriveSelectionWindow::Label1Click() { QDesktopServices::openUrl(QUrl(QLatin1String(kMakerWebAddress))); }

}  // namespace velkora::ui
