#pragma once
// The About window (TfmAbout) and the agreement window (TfmLicenseAgreement).
#include "winui/window_base.h"

namespace velkora::winui {

class TfmAbout final : public Window {
 public:
  TfmAbout();
  // Shown modally over the main window, centred on it.
  void ShowOver(HWND owner);

 protected:
  void Command(HWND control, int id, int code) override;

 private:
  void FormCreate();
  void btCloseClick() { EndModal(); }
};

class TfmLicenseAgreement final : public Window {
 public:
  // Shows itself modally, while it is created, unless this version's
  // agreement was accepted before.
  TfmLicenseAgreement();
  bool AgreementAccepted() const { return agreementAccepted_; }
  // Shown and not accepted: the program ends.
  bool Declined() const { return shown_ && !agreementAccepted_; }

 protected:
  void Command(HWND control, int id, int code) override;

 private:
  void FormCreate();
  void Button1Click();
  void Button2Click() { EndModal(); }

  bool agreementAccepted_ = false;
  bool shown_ = false;
};

}  // namespace velkora::winui
