#include "ui/selection_windows.h"

#include "workflow/image_kind_texts.h"

namespace velkora::ui {
namespace {

// The dialog opened where the window's choices start it (the folder shown as
// Qt names it), and the file it ended with as the system knows it.
std::optional<ImageDialogChoice> RunStartedDialog(QWidget* owner, FileDialogRequest request,
                                                  const ImageDialogStart& start) {
  request.filterIndex = start.filterIndex;
  if (start.folder) request.directory = DisplayPath(*start.folder);
  const std::optional<FileChoice> choice = RunFileDialog(owner, request);
  if (!choice) return std::nullopt;
  return ImageDialogChoice{LocalPath(choice->path), choice->filterIndex};
}

}  // namespace

TFmChoose::TFmChoose(QWidget* parent)
    : DriveSelectionWindow("FmChoose", "Please select SOURCE", parent),
      openDialogFilter_(NameFiltersOf(ImageFileFilter())) {}

bool TFmChoose::ChooseSource(CopySession& session) {
  session_ = &session;
  ListSourceRows(*this, session);
  return SourceChosen(session, RunModal());
}

void TFmChoose::FormShow() { ShowSourceWindow(*this); }

void TFmChoose::OpenFileRow(int position) { OpenSourceImageRow(*this, *session_, position); }

std::optional<ImageDialogChoice> TFmChoose::RunImageDialog(const ImageDialogStart& start) {
  // Images as they are downloaded come last, so that the remembered filter
  // numbers keep their meaning.
  const QStringList filters = openDialogFilter_ + NameFiltersOf(DownloadedImageFilter());
  return RunStartedDialog(this, FileDialogRequest{false, {}, filters, 1, {}}, start);
}

void TFmChoose::btContinueClick() { ContinueWithSource(*this, *session_); }

TfmSelectTarget::TfmSelectTarget(const TFmChoose& sourceWindow, QWidget* parent)
    : DriveSelectionWindow("fmSelectTarget", "Please select TARGET", parent),
      saveDialogFilter_(sourceWindow.OpenDialogFilter()) {}

bool TfmSelectTarget::ChooseTarget(CopySession& session) {
  session_ = &session;
  ListTargetRows(*this, session);
  return TargetChosen(session, RunModal());
}

void TfmSelectTarget::FormShow() { ShowTargetWindow(*this); }

void TfmSelectTarget::OpenFileRow(int position) { NameTargetImageRow(*this, *session_, position); }

std::optional<ImageDialogChoice> TfmSelectTarget::RunImageDialog(const ImageDialogStart& start) {
  return RunStartedDialog(this, FileDialogRequest{true, {}, saveDialogFilter_, 1, QStringLiteral("imgc")}, start);
}

void TfmSelectTarget::btContinueClick() { ContinueWithTarget(*this, *session_); }

}  // namespace velkora::ui
