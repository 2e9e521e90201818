#include "winui/main_window.h"

#include <commctrl.h>

#include "common/device_text.h"
#include "platform/windows_shell.h"
#include "winui/message_boxes.h"
#include "winui/selection_windows.h"
#include "winui/small_windows.h"
#include "workflow/product_texts.h"
#include "workflow/remembered_choices.h"
#include "workflow/window_start.h"

namespace velkora::winui {
namespace {

constexpr int kClientWidth = 778, kClientHeight = 497;
// The message that runs what the copy worker posted.
constexpr UINT kRunPendingActions = WM_APP + 3;
constexpr DWORD kLabel = SS_LEFT | SS_NOPREFIX;
constexpr DWORD kLinkLabel = SS_RIGHT | SS_NOPREFIX | SS_NOTIFY;

}  // namespace

TFmMain::TFmMain(std::vector<std::string> arguments)
    : Window("TFmMain", kClientWidth, kClientHeight),
      arguments_(std::move(arguments)),
      posted_([this] { ::PostMessageW(Handle(), kRunPendingActions, 0, 0); }) {
  CreateControls();
  FormCreate();
}

// A copy still running when the window goes (the program was ended some
// other way) is stopped and waited for: the endpoints must not go first.
TFmMain::~TFmMain() {
  worker_.reset();
  for (HFONT font : {boldFont_, underlinedFont_, largeFont_})
    if (font) ::DeleteObject(font);
}

void TFmMain::SetWindows(TFmChoose* choose, TfmSelectTarget* selectTarget, TfmAbout* about) {
  choose_ = choose;
  selectTarget_ = selectTarget;
  about_ = about;
}

// The controls by parent, at the positions of the design, relative to the parent.
void TFmMain::CreateControls() {
  SetWindowFont(MakeFont(L"Tahoma", -12));
  AddPanel("Panel3", "", 0, 0, kClientWidth, 1, ::GetSysColor(COLOR_BTNSHADOW));
  AddPanel("Panel2", "", 0, 1, kClientWidth, 72, kWhite);
  Add("Label1", "Panel2", L"STATIC", "SOURCE:", kLabel, 10, 8, 85, 16);
  Add("Label2", "Panel2", L"STATIC", "TARGET:", kLabel, 10, 30, 85, 16);
  Add("lbSourceDiskName", "Panel2", L"STATIC", "*", kLabel, 100, 8, 600, 16);
  Add("lbTargetdiskname", "Panel2", L"STATIC", "*", kLabel, 100, 30, 600, 16);
  Add("lbAbout", "Panel2", L"STATIC", "About", kLinkLabel, 708, 8, 60, 16);
  Add("lbCopyright", "Panel2", L"STATIC", "", kLinkLabel, 318, 52, 450, 16);
  MakeLink(Control("lbAbout"));
  MakeLink(Control("lbCopyright"));

  AddPanel("Panel10", "", 0, 73, kClientWidth, 404, ::GetSysColor(COLOR_BTNFACE));
  HWND pages = Add("pages", "Panel10", WC_TABCONTROLW, "", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 10, 10, 758, 384);
  std::wstring caption = L"COPY";
  TCITEMW page{};
  page.mask = TCIF_TEXT;
  page.pszText = caption.data();
  ::SendMessageW(pages, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&page));
  RECT sheet;
  ::GetClientRect(pages, &sheet);
  ::SendMessageW(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&sheet));
  const int width = sheet.right - sheet.left, height = sheet.bottom - sheet.top;
  AddPanel("Panel1", "pages", sheet.left, sheet.top, width, height, ::GetSysColor(COLOR_BTNFACE));

  AddPanel("Panel5", "Panel1", 5, 5, width - 10, 160, ::GetSysColor(COLOR_BTNFACE));
  HWND log = Add("Log_BenchMark", "Panel5", L"EDIT", "",
                 ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL, 5, 5, width - 20, 150,
                 WS_EX_CLIENTEDGE);
  SetBackgroundColour(log, kWhite);
  ::SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
  AddPanel("Panel7", "Panel1", 5, 165, width - 10, 81, ::GetSysColor(COLOR_BTNFACE));
  Add("GroupBox2", "Panel7", L"BUTTON", "Current task progress", BS_GROUPBOX, 10, 10, width - 30, 61);
  // Above the group box, which would paint over it.
  HWND inner = AddPanel("Panel9", "Panel7", 12, 26, width - 34, 43, ::GetSysColor(COLOR_BTNFACE));
  ::SetWindowPos(inner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  HWND progress = Add("pbCurrentTask", "Panel9", PROGRESS_CLASSW, "", 0, 10, 10, width - 54, 23);
  ::SendMessageW(progress, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(progress, PBM_SETSTEP, 1, 0);

  Add("lbCurrentPercent", "Panel1", L"STATIC", "", kLabel, 24, 283, 180, 30);
  Add("lbCurrentPosition", "Panel1", L"STATIC", "", kLabel, 24, 315, 340, 30);
  Add("lbSpeed", "Panel1", L"STATIC", "", kLabel, 216, 283, 320, 30);
  Add("btStop", "Panel1", L"BUTTON", "Stop", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 371, 313, 94, 26);
  Add("cbVerify", "Panel1", L"BUTTON", "Verify", BS_AUTOCHECKBOX | WS_TABSTOP, 477, 313, 64, 26);
  // IDOK: Enter in the window presses it.
  HWND start = Add("btRunBenchmarks", "Panel1", L"BUTTON", "START", BS_DEFPUSHBUTTON | WS_TABSTOP, 549, 313, 169, 26);
  ::SetWindowLongPtrW(start, GWLP_ID, IDOK);

  HWND status = Add("StatusBar", "", STATUSCLASSNAMEW, "", 0, 0, kClientHeight - 20, kClientWidth, 20);
  int edges[] = {366, 416, -1};
  ::SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  ::SendMessageW(status, SB_SETTEXTW, 1 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(L"\t>>>"));
}

void TFmMain::FormCreate() {
  // The window's font follows the system's icon titles (Calibri where it is
  // installed); the large progress labels keep Tahoma of their own.
  SetWindowFont(DesignWindowFont());
  boldFont_ = VariantOf(WindowFont(), true, false);
  underlinedFont_ = VariantOf(WindowFont(), false, true);
  largeFont_ = MakeFont(L"Tahoma", -21);
  SetControlFont(Control("lbSourceDiskName"), boldFont_);
  SetControlFont(Control("lbTargetdiskname"), boldFont_);
  for (const char* name : {"lbCurrentPercent", "lbCurrentPosition", "lbSpeed"})
    SetControlFont(Control(name), largeFont_);
  ::SendMessageW(Control("cbVerify"), BM_SETCHECK, RememberedVerify() ? BST_CHECKED : BST_UNCHECKED, 0);
  FitToTextAtRightEdge(Control("lbAbout"), 768);
}

void TFmMain::FitToTextAtRightEdge(HWND label, int rightEdge) {
  RECT at;
  ::GetWindowRect(label, &at);
  ::MapWindowPoints(nullptr, ::GetParent(label), reinterpret_cast<POINT*>(&at), 2);
  const int width = TextWidth(label, WindowText(label)) + 2;
  ::MoveWindow(label, rightEdge - width, at.top, width, at.bottom - at.top, TRUE);
}

LRESULT TFmMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kRunPendingActions) return Window::HandleMessage(message, wParam, lParam);
  posted_.RunPending();
  return 0;
}

void TFmMain::StartupChecksPassed() {
  SetWindowTextUtf8(choose_->Handle(), SelectionWindowTitle("SOURCE"));
  SetWindowTextUtf8(choose_->Control("lbProgramName"), ProgramNameBanner());
  SetWindowTextUtf8(selectTarget_->Handle(), SelectionWindowTitle("TARGET"));
  SetWindowTextUtf8(selectTarget_->Control("lbProgramName"), ProgramNameBanner());
  // The task bar shows the main window's title.
  SetWindowTextUtf8(Handle(), MainWindowTitle());
  for (Window* window : std::initializer_list<Window*>{this, choose_, selectTarget_})
    SetWindowTextUtf8(window->Control("lbCopyright"), kCopyrightNotice);
  SetTextColour(Control("lbCopyright"), kGrey);
  SetControlFont(Control("lbCopyright"), boldFont_);
  SetTextColour(Control("lbAbout"), kBlue);
  SetControlFont(Control("lbAbout"), underlinedFont_);
  SetControlFont(Control("StatusBar"), boldFont_);
  FitToTextAtRightEdge(Control("lbAbout"), 768);
  FitToTextAtRightEdge(Control("lbCopyright"), 768);
}

void TFmMain::Show() {
  ::ShowWindow(Handle(), SW_SHOW);
  ::UpdateWindow(Handle());
  // The sequence runs once the window is on the screen, from the message loop.
  Bridge(Handle()).Post([this] { FormShow(); });
}

void TFmMain::FormShow() {
  switch (RunOpeningSequence(session_, log_, arguments_, *this)) {
    case OpeningEnd::Ready:
      if (UserStandIn* standIn = CurrentStandIn()) standIn->Reached("TFmMain ready", *this);
      break;
    case OpeningEnd::Quit: RequestQuit(QuitRequested() ? QuitStatus() : 0); break;
    case OpeningEnd::Failed: RequestQuit(1); break;
  }
}

void TFmMain::ShowWarning(const TaskDialogText& text) { ShowTaskDialog(Handle(), text, kIconWarning, kButtonOk); }

void TFmMain::ShowFatalError(const std::string& text, const std::string& caption) {
  winui::ShowFatalError(text, caption);
}

bool TFmMain::ChooseSource(CopySession& session) { return choose_->ChooseSource(session, Handle()); }

bool TFmMain::ChooseTarget(CopySession& session) { return selectTarget_->ChooseTarget(session, Handle()); }

void TFmMain::ShowEndpoints(const std::string& sourceText, const std::string& targetText) {
  SetWindowTextUtf8(Control("lbSourceDiskName"), sourceText);
  SetWindowTextUtf8(Control("lbTargetdiskname"), targetText);
  HWND status = Control("StatusBar");
  ::SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(sourceText).c_str()));
  ::SendMessageW(status, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(Wide(targetText).c_str()));
}

std::string TFmMain::StatusPanelText(int panel) const {
  HWND status = Control("StatusBar");
  const auto length = LOWORD(::SendMessageW(status, SB_GETTEXTLENGTHW, panel, 0));
  std::wstring text(length + 1u, L'\0');
  ::SendMessageW(status, SB_GETTEXTW, panel, reinterpret_cast<LPARAM>(text.data()));
  text.resize(length);
  return Narrow(text);
}

void TFmMain::Command(HWND control, int id, int code) {
  if (id == IDOK) {
    // Enter presses START only while START can be pressed.
    if (::IsWindowEnabled(Control("btRunBenchmarks"))) btRunBenchmarksClick();
  } else if (control == Control("btStop") && code == BN_CLICKED) {
    btStopClick();
  } else if (control == Control("cbVerify") && code == BN_CLICKED) {
    cbVerifyClick();
  }
  // IDCANCEL (Escape) does not close the main window.
}

// START is off from the moment the copy goes ahead (at once for an image
// target, after the Yes for a drive) until START has ended; it stays on while
// the overwrite question is open.
void TFmMain::btRunBenchmarksClick() {
  if (CopyInProgress() || !EndpointsOpen()) return;
  HWND start = Control("btRunBenchmarks");
  if (session_.State().Target().IsFile) ::EnableWindow(start, FALSE);
  const bool verify = ::SendMessageW(Control("cbVerify"), BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The choice holds for the START that runs: changing it now would not.
  ::EnableWindow(Control("cbVerify"), FALSE);
  worker_ = std::make_unique<CopyWorker>(*this, posted_.Poster(), session_, WindowStartOptions(session_, verify),
                                         log_.Debug(), WindowText(Control("lbSpeed")));
}

void TFmMain::btStopClick() {
  if (worker_) worker_->RequestStop();
}

void TFmMain::cbVerifyClick() { RememberVerify(::SendMessageW(Control("cbVerify"), BM_GETCHECK, 0, 0) == BST_CHECKED); }

bool TFmMain::AskOverwrite(const std::string& targetText) {
  // The program was asked to end before the question could be shown.
  if (closeAfterCopy_) return false;
  // Cancel is the default button: a key still held from an earlier box must
  // not overwrite a drive; only a deliberate Yes does.
  const bool yes = ShowTaskDialog(Handle(), OverwriteConfirmation(targetText), kIconWarning, kButtonYes | kButtonCancel,
                                  kButtonCancel) == kResultYes;
  if (yes) ::EnableWindow(Control("btRunBenchmarks"), FALSE);
  return yes;
}

// Stop is on only while the job runs; START stays off until START has ended.
void TFmMain::CopyRunning(bool running) {
  if (running) ::EnableWindow(Control("btRunBenchmarks"), FALSE);
  ::EnableWindow(Control("btStop"), running);
  if (running) ::SetFocus(Control("btStop"));
}

void TFmMain::CopyEnded(const StartResult& result) {
  worker_.reset();
  lastOutcome_ = result.outcome;
  ::EnableWindow(Control("btRunBenchmarks"), TRUE);
  ::EnableWindow(Control("btStop"), FALSE);
  ::EnableWindow(Control("cbVerify"), TRUE);
  ReportNotMountedAgain(result);
  // A window being closed says nothing more: the program is ending.
  if (!closeAfterCopy_) ReportIncompleteTarget(result);
  if (closeAfterCopy_) return CloseBox();
  if (UserStandIn* standIn = CurrentStandIn()) standIn->Reached("copy finished", *this);
}

void TFmMain::ReportNotMountedAgain(const StartResult& result) {
  if (auto report = NotMountedAgainReport(result)) ShowTaskDialog(Handle(), *report, kIconWarning, kButtonOk);
}

void TFmMain::ReportIncompleteTarget(const StartResult& result) {
  if (auto text = IncompleteTargetReport(session_, result))
    ShowTaskDialog(Handle(), "Warning", "", *text, kIconWarning, kButtonOk);
}

void TFmMain::CloseBox() {
  if (worker_) {
    // The job still reads and writes through the endpoints: stop it at the
    // end of its block, and close once it has let them go.
    worker_->RequestStop();
    worker_->AbandonQuestion();
    closeAfterCopy_ = true;
    return;
  }
  if (closed_) return;
  closed_ = true;
  FormClose();
  ::ShowWindow(Handle(), SW_HIDE);
  RequestQuit(QuitRequested() ? QuitStatus() : 0);
}

void TFmMain::FormClose() { session_.Close(); }

void TFmMain::AppendLogLine(const std::string& line) {
  logLines_.push_back(line);
  HWND log = Control("Log_BenchMark");
  const std::wstring text = (logLines_.size() > 1 ? L"\r\n" : L"") + Wide(line);
  const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(log));
  ::SendMessageW(log, EM_SETSEL, end, static_cast<LPARAM>(end));
  ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void TFmMain::SetProgress(int percent) { ::SendMessageW(Control("pbCurrentTask"), PBM_SETPOS, percent, 0); }
void TFmMain::SetPercentText(const std::string& text) { SetWindowTextUtf8(Control("lbCurrentPercent"), text); }
void TFmMain::SetPositionText(const std::string& text) { SetWindowTextUtf8(Control("lbCurrentPosition"), text); }
void TFmMain::SetSpeedText(const std::string& text) { SetWindowTextUtf8(Control("lbSpeed"), text); }

void TFmMain::lbAboutClick() { about_->ShowOver(Handle()); }

void TFmMain::lbCopyrightClick() { platform::ShellOpen(kMakerWebAddress); }

void TFmMain::LinkMouse(HWND label, LinkEvent event) {
  if (label == Control("lbAbout")) {
    if (event == LinkEvent::LeftUp) lbAboutClick();
    return;
  }
  if (label != Control("lbCopyright")) return;
  switch (event) {
    case LinkEvent::Enter: SetTextColour(label, kBlue); break;
    case LinkEvent::Leave: SetTextColour(label, kGrey); break;
    case LinkEvent::LeftDown: SetTextColour(label, kRed); break;
    case LinkEvent::LeftUp:
      SetTextColour(label, kGrey);
      lbCopyrightClick();
      break;
  }
}

}  // namespace velkora::winui
