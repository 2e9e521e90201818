#pragma once
// The source and target selection windows as every window front end runs
// them: what the rows show, which row is selected when the window opens, what
// a double-click on the FILE row and Continue do, and what is remembered.
// Each window supplies its toolkit's few operations.
#include <cstdint>
#include <optional>
#include <string>

#include "common/drive_row.h"
#include "common/endpoint_table.h"
#include "workflow/copy_session.h"
#include "workflow/product_texts.h"

namespace velkora {

// Where an image file dialog starts: its filter (counted from 1) and, when
// one is remembered, its folder.
struct ImageDialogStart {
  int filterIndex = 1;
  std::optional<std::string> folder;
};

// The file a dialog ended with (the name as the system knows it), and the
// filter it was shown with.
struct ImageDialogChoice {
  std::string path;
  int filterIndex = 1;
};

// What a selection window does with its toolkit. Positions count from 1.
class SelectionWindowOps {
 public:
  // Lists the table's entries, count of them, with the drive rows filled.
  virtual void FillRows(const TDeviceTableArray& table, int64_t count) = 0;
  virtual void SetRow(int position, const ListRow& row) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual int RowCount() const = 0;
  // The selected row's position, or 0.
  virtual int SelectedPosition() const = 0;
  virtual void SelectPosition(int position) = 0;
  virtual void EnableContinue(bool enabled) = 0;
  // Shows the refusal of an entry smaller than one sector.
  virtual void RefuseTooSmall() = 0;
  // A warning box with OK, owned by the window.
  virtual void ShowWarning(const TaskDialogText& text) = 0;
  // The window's own open or save dialog; nothing when it was cancelled.
  virtual std::optional<ImageDialogChoice> RunImageDialog(const ImageDialogStart& start) = 0;
  // Ends the window with the selected entry chosen.
  virtual void Choose() = 0;

 protected:
  ~SelectionWindowOps() = default;
};

// The source window: the rows and the status line before it runs, the
// remembered image in the FILE row.
void ListSourceRows(SelectionWindowOps& window, CopySession& session);
// Whether the run that ended chose a source; a chosen one is remembered.
bool SourceChosen(const CopySession& session, bool chosen);
// As the window shows: Continue enabled and the remembered (or last drive's)
// row selected, over a list that is not empty.
void ShowSourceWindow(SelectionWindowOps& window);
// A double-click on the FILE row: the open dialog and the image's probe.
void OpenSourceImageRow(SelectionWindowOps& window, CopySession& session, int position);
// Continue: the selected entry becomes the source unless it is smaller than
// one sector (a download of unknown size is not).
void ContinueWithSource(SelectionWindowOps& window, CopySession& session);

// The target window, as the source window.
void ListTargetRows(SelectionWindowOps& window, const CopySession& session);
bool TargetChosen(const CopySession& session, bool chosen);
// As the window shows: the last row (FILE) selected, Continue disabled.
void ShowTargetWindow(SelectionWindowOps& window);
// A double-click on the FILE row: the save dialog and the name's check.
void NameTargetImageRow(SelectionWindowOps& window, CopySession& session, int position);
void ContinueWithTarget(SelectionWindowOps& window, CopySession& session);

}  // namespace velkora
