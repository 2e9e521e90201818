#include "ui/selection_windows.h"

#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include "common/copy_log.h"
#include "devices/drive_enumeration.h"
#include "platform/paths.h"
#include "ui_drive_selection.h"
#include "workflow/endpoint_choice.h"
#include "workflow/settings_store.h"

namespace velkora::ui {
namespace {

// A table that ends in the FILE row holds one drive fewer than its count.
int64_t DrivesIn(int64_t count) { return count > 0 ? count - 1 : 0; }

constexpr int kOpenFilterIndex = 3;  // all files
constexpr int kSaveFilterIndex = 2;  // compressed image

// The dialog's remembered folder and filter, and remembering the new ones
// once the dialog ends with a file.
struct RememberedDialog {
  const char* folderKey;
  const char* filterKey;

  void Prepare(FileDialogRequest& request) const {
    if (auto index = ReadIntegerSetting(filterKey)) request.filterIndex = *index;
    if (auto folder = ReadFolderSetting(folderKey)) request.directory = DisplayPath(*folder);
  }
  std::optional<std::string> Run(QWidget* owner, FileDialogRequest request) const {
    Prepare(request);
    const std::optional<FileChoice> choice = RunFileDialog(owner, request);
    if (!choice) return std::nullopt;
    const std::string path = LocalPath(choice->path);
    WriteSetting(filterKey, std::to_string(choice->filterIndex));
    WriteSetting(folderKey, FolderOfFile(path));
    return path;
  }
};

constexpr RememberedDialog kOpenDialog{"opendialog.dir", "opendialog.filterindex"};
constexpr RememberedDialog kSaveDialog{"savedialog.dir", "savedialog.filterindex"};
constexpr char kSourceIndexKey[] = "sourcedisk.index";
constexpr char kSourceFileKey[] = "sourcedisk.filepath";

}  // namespace

TFmChoose::TFmChoose(QWidget* parent)
    : DriveSelectionWindow("FmChoose", "Please select SOURCE", parent),
      openDialogFilter_(NameFiltersOf(kImageFilter)) {}

bool TFmChoose::ChooseSource(EndpointState& state) {
  state_ = &state;
  FillRows(state.SourceTable, state.SourceCount);
  Form().StatusBar->showMessage(QString::fromStdString(DisksFoundText(DrivesIn(state.SourceCount))));
  for (int position = 1; position <= state.SourceCount; ++position)
    if (state.SourceTable.At(position).IsFile) ShowRememberedImage(position);
  const bool chosen = RunModal();
  if (chosen && state.SelectedSource > 0) WriteSetting(kSourceIndexKey, std::to_string(state.SelectedSource));
  return chosen && state.SelectedSource > 0;
}

void TFmChoose::ShowRememberedImage(int position) {
  const std::string remembered = ReadSetting(kSourceFileKey);
  if (!remembered.empty() &&
      platform::PathKindOf(remembered, platform::FollowLinks::Yes) != platform::PathKind::Missing)
    (void)OpenSourceImage(remembered, *state_);
  SetRow(position, SourceFileRowOf(state_->SourceTable.At(position)));
}

void TFmChoose::FormShow() {
  const int rows = RowCount();
  if (rows > 0) {
    Form().btContinue->setEnabled(true);
    SelectPosition(rows > 1 ? rows - 1 : rows);
  }
  if (auto remembered = ReadIntegerSetting(kSourceIndexKey); remembered && *remembered >= 1 && *remembered <= rows)
    SelectPosition(*remembered);
}

void TFmChoose::OpenFileRow(int position) {
  FileDialogRequest request{false, {}, openDialogFilter_, kOpenFilterIndex, {}};
  const std::optional<std::string> path = kOpenDialog.Run(this, request);
  if (!path) return;
  if (Status opened = OpenSourceImage(*path, *state_); !opened) {
    ShowTaskDialog(this, UnreadableImage(EscapeControlCharacters(opened.Error().text)), kIconWarning, kButtonOk);
    return;
  }
  SetRow(position, SourceFileRowOf(state_->SourceTable.At(position)));
  Form().btContinue->setEnabled(true);
}

void TFmChoose::btContinueClick() {
  const int position = SelectedPosition();
  if (position == 0) return;
  const TDeviceTable& entry = state_->SourceTable.At(position);
  if (entry.IsFile) WriteSetting(kSourceFileKey, entry.FilePath);
  if (entry.IdentifyData.LBA < 1) return RefuseTooSmall();
  state_->SelectedSource = position;
  Choose();
}

TfmSelectTarget::TfmSelectTarget(const TFmChoose& sourceWindow, QWidget* parent)
    : DriveSelectionWindow("fmSelectTarget", "Please select TARGET", parent),
      saveDialogFilter_(sourceWindow.OpenDialogFilter()) {}

bool TfmSelectTarget::ChooseTarget(EndpointState& state) {
  state_ = &state;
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
  FileDialogRequest request{true, {}, saveDialogFilter_, kSaveFilterIndex, QStringLiteral("imgc")};
  const std::optional<std::string> path = kSaveDialog.Run(this, request);
  if (!path) return;
  const TargetNaming naming = NameTargetImage(*path, *state_);
  if (naming.error != 0) {
    ShowTaskDialog(this, UncreatableFile(naming.error), kIconWarning, kButtonOk);
  } else if (!naming.refusal.empty()) {
    ShowTaskDialog(this, UncreatableFile(naming.refusal), kIconWarning, kButtonOk);
  } else {
    SetRow(position, TargetFileRowOf(state_->TargetTable.At(position)));
    Form().btContinue->setEnabled(true);
  }
}

void TfmSelectTarget::btContinueClick() {
  const int position = SelectedPosition();
  if (position == 0) return;
  if (state_->TargetTable.At(position).IdentifyData.LBA < 1) return RefuseTooSmall();
  state_->SelectedTarget = position;
  Choose();
}

}  // namespace velkora::ui
