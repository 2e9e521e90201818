#pragma once
// What the source and target selection windows share: the layout, the list
// of an endpoint table, the link-style labels, Escape, Continue's state.
#include <QDialog>
#include <memory>

#include "common/drive_row.h"
#include "common/endpoint_table.h"
#include "workflow/endpoint_selection.h"

namespace Ui {
class DriveSelectionForm;
}
class QTreeWidgetItem;

namespace velkora::ui {

class DriveSelectionWindow : public QDialog, public SelectionWindowOps {
  Q_OBJECT

 public:
  ~DriveSelectionWindow() override;

  Ui::DriveSelectionForm& Form() { return *ui_; }
  // Whether Escape in the list asked the whole program to end.
  bool TerminateRequested() const { return terminateRequested_; }

 protected:
  DriveSelectionWindow(const char* objectName, const char* prompt, QWidget* parent);

  // Lists the table's entries, count of them, with the drive rows filled;
  // the FILE row, last, is each window's own.
  void FillRows(const TDeviceTableArray& table, int64_t count) override;
  void SetRow(int position, const ListRow& row) override;
  void SetStatusText(const std::string& text) override;
  // The selected row's table position (from 1), or 0.
  int SelectedPosition() const override;
  void SelectPosition(int position) override;
  int RowCount() const override;
  void EnableContinue(bool enabled) override;
  // Shows the refusal of an entry smaller than one sector.
  void RefuseTooSmall() override;
  void ShowWarning(const TaskDialogText& text) override;
  // Runs the window modally; true when Continue chose an entry.
  bool RunModal();
  void Choose() override { chosen_ = true, accept(); }

  virtual void FormShow() = 0;
  virtual void btContinueClick() = 0;
  // The FILE row was double-clicked.
  virtual void OpenFileRow(int position) = 0;
  virtual const TDeviceTable& EntryAt(int position) const = 0;

  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void DriveListClick();
  void DriveListDblClick();
  void DriveListKeyDown(int key);
  void lbDiskManagementClick();
  void Label1Click();

  std::unique_ptr<Ui::DriveSelectionForm> ui_;
  bool terminateRequested_ = false;
  bool chosen_ = false;
};

// Starts the first installed disk tool, without a shell; false when none is
// installed.
bool StartDiskTool();

}  // namespace velkora::ui
