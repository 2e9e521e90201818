#pragma once
// The source selection window (TFmChoose) and the target selection window
// (TfmSelectTarget).
#include "ui/drive_selection.h"
#include "ui/message_boxes.h"
#include "workflow/copy_session.h"

namespace velkora::ui {

class TFmChoose final : public DriveSelectionWindow {
  Q_OBJECT

 public:
  explicit TFmChoose(QWidget* parent = nullptr);
  // Lists the source table, lets the user choose, and remembers the choice.
  bool ChooseSource(CopySession& session);
  // The open dialog's filter, which the target window's save dialog shares.
  QStringList OpenDialogFilter() const { return openDialogFilter_; }

 protected:
  void FormShow() override;
  void btContinueClick() override;
  void OpenFileRow(int position) override;
  const TDeviceTable& EntryAt(int position) const override { return session_->State().SourceTable.At(position); }
  std::optional<ImageDialogChoice> RunImageDialog(const ImageDialogStart& start) override;

 private:
  CopySession* session_ = nullptr;
  QStringList openDialogFilter_;
};

class TfmSelectTarget final : public DriveSelectionWindow {
  Q_OBJECT

 public:
  TfmSelectTarget(const TFmChoose& sourceWindow, QWidget* parent = nullptr);
  bool ChooseTarget(CopySession& session);

 protected:
  void FormShow() override;
  void btContinueClick() override;
  void OpenFileRow(int position) override;
  const TDeviceTable& EntryAt(int position) const override { return session_->State().TargetTable.At(position); }
  std::optional<ImageDialogChoice> RunImageDialog(const ImageDialogStart& start) override;

 private:
  CopySession* session_ = nullptr;
  QStringList saveDialogFilter_;
};

}  // namespace velkora::ui
