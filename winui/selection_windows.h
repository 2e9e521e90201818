#pragma once
// The source selection window (TFmChoose) and the target selection window
// (TfmSelectTarget), and what they share: the layout, the list of an
// endpoint table, the link-style labels, Escape, Continue's state.
#include <string>

#include "common/drive_row.h"
#include "common/endpoint_table.h"
#include "winui/window_base.h"
#include "workflow/copy_session.h"
#include "workflow/endpoint_selection.h"

namespace velkora::winui {

class DriveSelectionWindow : public Window, public SelectionWindowOps {
 public:
  ~DriveSelectionWindow() override;
  // The text of a cell of the list (row and column from 0).
  std::string CellText(int row, int column) const;
  int RowCount() const override;
  // The selected row's table position (from 1), or 0.
  int SelectedPosition() const override;
  void SelectPosition(int position) override;
  // What a click on the list does, for a row (from 1; 0: beside the rows).
  void ClickRow(int position);
  // What a double-click on the selected row does.
  void DoubleClickSelected() { DriveListDblClick(); }
  // Whether Escape in the list asked the whole program to end.
  bool TerminateRequested() const { return terminateRequested_; }

 protected:
  DriveSelectionWindow(const char* name, const char* prompt);

  // Lists the table's entries, count of them, with the drive rows filled;
  // the FILE row, last, is each window's own.
  void FillRows(const TDeviceTableArray& table, int64_t count) override;
  void SetRow(int position, const ListRow& row) override;
  void SetStatusText(const std::string& text) override;
  void EnableContinue(bool enabled) override;
  void RefuseTooSmall() override;
  void ShowWarning(const TaskDialogText& text) override;
  // Runs the window modally; true when Continue chose an entry.
  bool RunChoice(HWND owner);
  void Choose() override;

  virtual void FormShow() = 0;
  virtual void btContinueClick() = 0;
  virtual void OpenFileRow(int position) = 0;
  virtual const TDeviceTable& EntryAt(int position) const = 0;

  void Command(HWND control, int id, int code) override;
  LRESULT Notify(NMHDR* header) override;
  void LinkMouse(HWND label, LinkEvent event) override;

 private:
  void CreateControls(const char* prompt);
  void FormCreate();
  void DriveListClick();
  void DriveListDblClick();
  void DriveListKeyDown(int key);
  void lbDiskManagementClick();
  void Label1Click();

  HFONT bannerFont_ = nullptr, underlinedFont_ = nullptr;
  bool terminateRequested_ = false;
  bool chosen_ = false;
};

class TFmChoose final : public DriveSelectionWindow {
 public:
  TFmChoose();
  // Lists the source table, lets the user choose, and remembers the choice.
  bool ChooseSource(CopySession& session, HWND owner = nullptr);
  // The open dialog's filter, which the target window's save dialog shares.
  const std::string& OpenDialogFilter() const { return openDialogFilter_; }

 protected:
  void FormShow() override;
  void btContinueClick() override;
  void OpenFileRow(int position) override;
  const TDeviceTable& EntryAt(int position) const override { return session_->State().SourceTable.At(position); }
  std::optional<ImageDialogChoice> RunImageDialog(const ImageDialogStart& start) override;

 private:
  CopySession* session_ = nullptr;
  std::string openDialogFilter_;
};

class TfmSelectTarget final : public DriveSelectionWindow {
 public:
  explicit TfmSelectTarget(const TFmChoose& sourceWindow);
  bool ChooseTarget(CopySession& session, HWND owner = nullptr);
  const std::string& SaveDialogFilter() const { return saveDialogFilter_; }

 protected:
  void FormShow() override;
  void btContinueClick() override;
  void OpenFileRow(int position) override;
  const TDeviceTable& EntryAt(int position) const override { return session_->State().TargetTable.At(position); }
  std::optional<ImageDialogChoice> RunImageDialog(const ImageDialogStart& start) override;

 private:
  CopySession* session_ = nullptr;
  std::string saveDialogFilter_;
};

}  // namespace velkora::winui
