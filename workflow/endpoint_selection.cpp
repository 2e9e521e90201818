/*
 * Runs the source and target selection windows through SelectionWindowOps, while the session holds
 * the tables and the selected positions. For either window the rows are listed first, then the
 * window shows, a double-click on the FILE row may fill that row, and Continue stores the position
 * in the session and ends the window. SourceChosen or TargetChosen then turns the end of the run
 * and that stored position into the result.
 */
#include "workflow/endpoint_selection.h"

#include "common/copy_log.h"
#include "common/device_text.h"
#include "workflow/remembered_choices.h"

namespace velkora {
namespace {

// A table that ends in the FILE row holds one drive fewer than its count.
int64_t DrivesIn(int64_t count) { return count > 0 ? count - 1 : 0; }

// Runs the window's dialog from its remembered folder and filter, and
// remembers the new ones once it ends with a file.
std::optional<std::string> RunRememberedDialog(const RememberedDialog& remembered, SelectionWindowOps& window) {
  ImageDialogStart start;
  start.filterIndex = remembered.FilterIndex();
  start.folder = remembered.Folder();
  const std::optional<ImageDialogChoice> choice = window.RunImageDialog(start);
  if (!choice) return std::nullopt;
  // Remembered before the caller has checked the file, so one that is then refused still counts
  // for the next dialog.
  remembered.Remember(choice->path, choice->filterIndex);
  return choice->path;
}

}  // namespace

void ListSourceRows(SelectionWindowOps& window, CopySession& session) {
  const EndpointState& state = session.State();
  window.FillRows(state.SourceTable, state.SourceCount);
  // The FILE row is no disk: a count of 4 is shown as 3 found.
  window.SetStatusText(DisksFoundText(DrivesIn(state.SourceCount)));
  for (int position = 1; position <= state.SourceCount; ++position) {
    if (!state.SourceTable.At(position).IsFile) continue;
    // A remembered image that has gone, or no longer describes a copy,
    // leaves the hint in the row.
    ReopenRememberedSourceImage(session);
    // The entry is read only after the reopening, which may have put an image in it.
    window.SetRow(position, SourceFileRowOf(state.SourceTable.At(position)));
  }
}

bool SourceChosen(const CopySession& session, bool chosen) {
  const int64_t selected = session.State().SelectedSource;
  // A cancelled run leaves the remembered position alone, even if the session has a source
  // selected.
  if (chosen && selected > 0) RememberSourcePosition(selected);
  return chosen && selected > 0;
}

void ShowSourceWindow(SelectionWindowOps& window) {
  const int rows = window.RowCount();
  if (rows == 0) return;
  // Enabled even if the selected FILE row has no image yet, because ContinueWithSource checks the
  // size itself.
  window.EnableContinue(true);
  window.SelectPosition(SourcePositionToSelect(rows));
}

void OpenSourceImageRow(SelectionWindowOps& window, CopySession& session, int position) {
  const std::optional<std::string> path = RunRememberedDialog(kOpenImageDialog, window);
  if (!path) return;
  if (Status opened = session.OpenSourceImage(*path); !opened) {
    window.ShowWarning(UnreadableImage(EscapeControlCharacters(opened.Error().text)));
    // The row and the Continue button stay as they were before the dialog.
    return;
  }
  window.SetRow(position, SourceFileRowOf(session.State().SourceTable.At(position)));
  window.EnableContinue(true);
}

void ContinueWithSource(SelectionWindowOps& window, CopySession& session) {
  const int position = window.SelectedPosition();
  if (position == 0) return;
  const TDeviceTable& entry = session.State().SourceTable.At(position);
  // Comes before the size check, so a file refused as too small is remembered too.
  if (entry.IsFile) RememberSourceFile(entry.FilePath);
  // A download whose size shows only at its end is not too small for being unknown.
  if (entry.IdentifyData.LBA < 1 && !IsOfUnknownSize(entry)) return window.RefuseTooSmall();
  // The position must be stored before the window ends, since SourceChosen reads it afterwards.
  session.SelectSource(position);
  window.Choose();
}

void ListTargetRows(SelectionWindowOps& window, const CopySession& session) {
  const EndpointState& state = session.State();
  window.FillRows(state.TargetTable, state.TargetCount);
  window.SetStatusText(DisksFoundText(DrivesIn(state.TargetCount)));
  for (int position = 1; position <= state.TargetCount; ++position)
    if (state.TargetTable.At(position).IsFile) window.SetRow(position, TargetFileRowOf(state.TargetTable.At(position)));
}

// Unlike SourceChosen this remembers nothing, and ShowTargetWindow starts at the last row each
// time.
bool TargetChosen(const CopySession& session, bool chosen) { return chosen && session.State().SelectedTarget > 0; }

void ShowTargetWindow(SelectionWindowOps& window) {
  if (window.RowCount() > 0) window.SelectPosition(window.RowCount());
  // NameTargetImageRow enables it once a name has passed the session's check.
  window.EnableContinue(false);
}

void NameTargetImageRow(SelectionWindowOps& window, CopySession& session, int position) {
  const std::optional<std::string> path = RunRememberedDialog(kSaveImageDialog, window);
  if (!path) return;
  if (const Status named = session.NameTargetImage(*path); !named) {
    window.ShowWarning(UncreatableTarget(named.Error()));
    return;
  }
  window.SetRow(position, TargetFileRowOf(session.State().TargetTable.At(position)));
  window.EnableContinue(true);
}

void ContinueWithTarget(SelectionWindowOps& window, CopySession& session) {
  const int position = window.SelectedPosition();
  if (position == 0) return;
  // An unknown size gets no exception here, as it does for a source.
  if (session.State().TargetTable.At(position).IdentifyData.LBA < 1) return window.RefuseTooSmall();
  session.SelectTarget(position);
  window.Choose();
}

}  // namespace velkora
