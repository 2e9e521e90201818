/*
 * Builds two modal windows around a read-only text box, one for About and one for the agreement.
 * About is created hidden and shown on demand over its owner, whereas the agreement runs its modal
 * loop inside its own constructor. Its two flags then tell the program whether it was shown and
 * whether it was accepted.
 */
#include "winui/small_windows.h"

#include "winui/message_boxes.h"
#include "workflow/product_texts.h"
#include "workflow/settings_store.h"

namespace velkora::winui {
namespace {

constexpr DWORD kMemo = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP;

}  // namespace

TfmAbout::TfmAbout() : Window("TfmAbout", 450, 243) {
  SetWindowTextUtf8(Handle(), "About");
  SetWindowFont(MakeFont(L"Tahoma", -11));
  SetBackgroundColour(Add("Memo1", "", L"EDIT", "", kMemo, 8, 16, 434, 177, WS_EX_CLIENTEDGE), kWhite);
  HWND close = Add("btClose", "", L"BUTTON", "Close", BS_DEFPUSHBUTTON | WS_TABSTOP, 367, 208, 75, 25);
  ::SetWindowLongPtrW(close, GWLP_ID, IDOK);
  FormCreate();
}

// The text is built once and stays the same however often the window shows.
void TfmAbout::FormCreate() { ::SetWindowTextW(Control("Memo1"), WithCarriageReturns(Wide(AboutText())).c_str()); }

void TfmAbout::ShowOver(HWND owner) {
  RECT over, own;
  ::GetWindowRect(owner, &over);
  ::GetWindowRect(Handle(), &own);
  const int width = own.right - own.left, height = own.bottom - own.top;
  ::SetWindowPos(Handle(), nullptr, over.left + (over.right - over.left - width) / 2,
                 over.top + (over.bottom - over.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RunModal(owner);
}

void TfmAbout::Command(HWND, int id, int) {
  // The Close button carries IDOK, and Escape arrives as IDCANCEL.
  if (id == IDOK || id == IDCANCEL) btCloseClick();
}

TfmLicenseAgreement::TfmLicenseAgreement() : Window("TfmLicenseAgreement", 618, 388) {
  SetWindowTextUtf8(Handle(), "License Agreement");
  SetWindowFont(MakeFont(L"Tahoma", -11));
  SetBackgroundColour(Add("Memo1", "", L"EDIT", "", kMemo, 9, 8, 601, 318, WS_EX_CLIENTEDGE), kWhite);
  Add("Button1", "", L"BUTTON", "Agree", BS_PUSHBUTTON | WS_TABSTOP, 399, 341, 75, 25);
  Add("Button2", "", L"BUTTON", "Disagree", BS_PUSHBUTTON | WS_TABSTOP, 503, 341, 75, 25);
  ::SetWindowTextW(Control("Memo1"), WithCarriageReturns(Wide(AgreementText())).c_str());
  FormCreate();
}

void TfmLicenseAgreement::FormCreate() {
  // After an earlier acceptance both flags stay false, so Declined() is false but
  // AgreementAccepted() is false too.
  if (AgreementAcceptedBefore()) return;
  shown_ = true;
  // Centred on the screen: its owner, the main window, is not shown yet.
  RunModal(nullptr);
  // Disagree or the close box: the program ends without a copy.
  if (!agreementAccepted_) RequestQuit(0);
}

void TfmLicenseAgreement::Command(HWND control, int, int code) {
  if (code != BN_CLICKED || !control) return;  // Escape is no answer
  if (control == Control("Button1")) Button1Click();
  if (control == Control("Button2")) Button2Click();
}

// The acceptance is stored before the window closes; the flag must be set before RunModal returns,
// as FormCreate reads it straight after.
void TfmLicenseAgreement::Button1Click() {
  StoreAgreementAcceptance();
  agreementAccepted_ = true;
  EndModal();
}

}  // namespace velkora::winui
