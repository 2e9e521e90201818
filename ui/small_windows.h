#pragma once
// The About window (TfmAbout) and the agreement window (TfmLicenseAgreement).
#include <QDialog>
#include <memory>

namespace Ui {
class TfmAbout;
class TfmLicenseAgreement;
}  // namespace Ui

namespace velkora::ui {

class TfmAbout final : public QDialog {
  Q_OBJECT

 public:
  explicit TfmAbout(QWidget* parent = nullptr);
  ~TfmAbout() override;
  Ui::TfmAbout& Form() { return *ui_; }

 private:
  void FormCreate();
  void btCloseClick() { accept(); }

  std::unique_ptr<Ui::TfmAbout> ui_;
};

class TfmLicenseAgreement final : public QDialog {
  Q_OBJECT

 public:
  // Shows itself modally, while it is created, unless this version's
  // agreement was accepted before.
  explicit TfmLicenseAgreement(QWidget* parent = nullptr);
  ~TfmLicenseAgreement() override;
  Ui::TfmLicenseAgreement& Form() { return *ui_; }
  bool AgreementAccepted() const { return agreementAccepted_; }
  // Shown and not accepted: the program ends.
  bool Declined() const { return shown_ && !agreementAccepted_; }

 protected:
  // Escape is no answer: only Disagree and the close box end the program.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void Button1Click();
  void Button2Click() { reject(); }

  std::unique_ptr<Ui::TfmLicenseAgreement> ui_;
  bool agreementAccepted_ = false;
  bool shown_ = false;
};

}  // namespace velkora::ui
