#pragma once
// The source selection window (TFmChoose) and the target selection window
// (TfmSelectTarget).
#include "ui/drive_selection.h"
#include "ui/message_boxes.h"

namespace velkora::ui {

class TFmChoose final : public DriveSelectionWindow {
  Q_OBJECT

 public:
  explicit TFmChoose(QWidget* parent = nullptr);
  // Lists the source table, lets the user choose, and remembers the choice.
  bool ChooseSource(EndpointState& state);
  // The open dialog's filter, which the target window's save dialog shares.
  QStringList OpenDialogFilter() const { return openDialogFilter_; }

 protected:
  void FormShow() override;
  void btContinueClick() override;
  void OpenFileRow(int position) override;
  const TDeviceTable& EntryAt(int position) const override { return state_->SourceTable.At(position); }

 private:
  void ShowRememberedImage(int position);

  EndpointState* state_ = nullptr;
  QStringList openDialogFilter_;
};

class TfmSelectTarget final : public DriveSelectionWindow {
  Q_OBJECT

 public:
  TfmSelectTarget(const TFmChoose& sourceWindow, QWidget* parent = nullptr);
  bool ChooseTarget(EndpointState& state);

 protected:
  void FormShow() override;
  void btContinueClick() override;
  void OpenFileRow(int position) override;
  const TDeviceTable& EntryAt(int position) const override { return state_->TargetTable.At(position); }

 private:
  EndpointState* state_ = nullptr;
  QStringList saveDialogFilter_;
};

}  // namespace velkora::ui
