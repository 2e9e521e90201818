#include "ui/selection_windows.h"

#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include "common/copy_log.h"
#include "common/device_text.h"
#include "ui_drive_selection.h"
#include "workflow/image_kind_texts.h"
#include "workflow/remembered_choices.h"

namespace velkora::ui {
namespace {

// A table that ends in the FILE row holds one drive fewer than its count.
int64_t DrivesIn(int64_t count) { return count > 0 ? count - 1 : 0; }

// The dialog opened in the remembered folder with the remembered filter; the
// new ones are remembered once it ends with a file.
std::optional<std::string> RunRememberedDialog(const RememberedDialog& remembered, QWidget* owner,
                                               FileDialogRequest request) {
  request.filterIndex = remembered.FilterIndex();
  if (auto folder = remembered.Folder()) request.directory = DisplayPath(*folder);
  const std::optional<FileChoice> choice = RunFileDialog(owner, request);
  if (!choice) return std::nullopt;
  const std::string path = LocalPath(choice->path);
  remembered.Remember(path, choice->filterIndex);
  return path;
}

}  // namespace

TFmChoose::TFmChoose(QWidget* parent)
    : DriveSelectionWindow("FmChoose", "Please select SOURCE", parent),
      openDialogFilter_(NameFiltersOf(ImageFileFilter())) {}

bool TFmChoose::ChooseSource(CopySession& session) {
  session_ = &session;
  const EndpointState& state = session.State();
  FillRows(state.SourceTable, state.SourceCount);
  Form().StatusBar->showMessage(QString::fromStdString(DisksFoundText(DrivesIn(state.SourceCount))));
  for (int position = 1; position <= state.SourceCount; ++position)
    if (state.SourceTable.At(position).IsFile) ShowRememberedImage(position);
  const bool chosen = RunModal();
  if (chosen && state.SelectedSource > 0) RememberSourcePosition(state.SelectedSource);
  return chosen && state.SelectedSource > 0;
}

void TFmChoose::ShowRememberedImage(int position) {
  // A remembered image that has gone, or no longer describes a copy, leaves
  // the hint in the row.
  ReopenRememberedSourceImage(*session_);
  SetRow(position, SourceFileRowOf(EntryAt(position)));
}

void TFmChoose::FormShow() {
  const int rows = RowCount();
  if (rows > 0) Form().btContinue->setEnabled(true);
  if (const int position = SourcePositionToSelect(rows); position > 0) SelectPosition(position);
}

void TFmChoose::OpenFileRow(int position) {
  // Images as they are downloaded come last, so that the remembered filter
  // numbers keep their meaning.
  const QStringList filters = openDialogFilter_ + NameFiltersOf(DownloadedImageFilter());
  FileDialogRequest request{false, {}, filters, 1, {}};
  const std::optional<std::string> path = RunRememberedDialog(kOpenImageDialog, this, request);
  if (!path) return;
  if (Status opened = session_->OpenSourceImage(*path); !opened) {
    ShowTaskDialog(this, UnreadableImage(EscapeControlCharacters(opened.Error().text)), kIconWarning, kButtonOk);
    return;
  }
  SetRow(position, SourceFileRowOf(EntryAt(position)));
  Form().btContinue->setEnabled(true);
}

void TFmChoose::btContinueClick() {
  const int position = SelectedPosition();
  if (position == 0) return;
  const TDeviceTable& entry = EntryAt(position);
  if (entry.IsFile) RememberSourceFile(entry.FilePath);
  // A download whose size shows only at its end is not too small for being unknown.
  if (entry.IdentifyData.LBA < 1 && !IsOfUnknownSize(entry)) return RefuseTooSmall();
  session_->SelectSource(position);
  Choose();
}

TfmSelectTarget::TfmSelectTarget(const TFmChoose& sourceWindow, QWidget* parent)
    : DriveSelectionWindow("fmSelectTarget", "Please select TARGET", parent),
      saveDialogFilter_(sourceWindow.OpenDialogFilter()) {}

bool TfmSelectTarget::ChooseTarget(CopySession& session) {
  session_ = &session;
  const EndpointState& state = session.State();
  FillRows(state.TargetTable, state.TargetCount);
  Form().StatusBar->showMessage(QString::fromStdString(DisksFoundText(DrivesIn(state.TargetCount))));
  for (int position = 1; position <= state.TargetCount; ++position)
    if (state.TargetTable.At(position).IsFile) SetRow(position, TargetFileRowOf(state.TargetTable.At(position)));
  return RunModal() && state.SelectedTarget > 0;
}

void TfmSelectTarget::FormShow() {
  if (RowCount() > 0) SelectPosition(RowCount());
  Form().btContinue->setEnabled(false);
}

void TfmSelectTarget::OpenFileRow(int position) {
  FileDialogRequest request{true, {}, saveDialogFilter_, 1, QStringLiteral("imgc")};
  const std::optional<std::string> path = RunRememberedDialog(kSaveImageDialog, this, request);
  if (!path) return;
  if (const Status named = session_->NameTargetImage(*path); !named) {
    ShowTaskDialog(this, UncreatableTarget(named.Error()), kIconWarning, kButtonOk);
    return;
  }
  SetRow(position, TargetFileRowOf(EntryAt(position)));
  Form().btContinue->setEnabled(true);
}

void TfmSelectTarget::btContinueClick() {
  const int position = SelectedPosition();
  if (position == 0) return;
  if (EntryAt(position).IdentifyData.LBA < 1) return RefuseTooSmall();
  session_->SelectTarget(position);
  Choose();
}

}  // namespace velkora::ui
