#include "winui/message_boxes.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "winui/window_base.h"

namespace velkora::winui {
namespace {

// Not owned, and null means the real dialogs are shown. Whoever sets it must keep it alive until
// it is replaced or cleared.
UserStandIn* standIn = nullptr;

// The task dialog's own answers, as dialog results.
int ResultOfButton(int pressed) {
  switch (pressed) {
    case IDCANCEL: return kResultCancel;
    case IDRETRY: return kResultRetry;
    case IDYES: return kResultYes;
    case IDNO: return kResultNo;
    case IDCLOSE: return kResultAbort;
    default: return kResultOk;
  }
}

// A request names its default button by bit, but the dialog wants an id: kButtonCancel becomes
// IDCANCEL. A value not listed gives 0, which leaves the choice of default to the dialog.
int ButtonIdOfBit(int bit) {
  switch (bit) {
    case kButtonOk: return IDOK;
    case kButtonYes: return IDYES;
    case kButtonNo: return IDNO;
    case kButtonCancel: return IDCANCEL;
    case kButtonRetry: return IDRETRY;
    case kButtonClose: return IDCLOSE;
    default: return 0;
  }
}

// The reverse of ResultOfButton, for the button to press at once: kResultYes becomes IDYES. A
// result not listed gives 0, and then nothing is pressed.
int ButtonIdOfResult(int result) {
  switch (result) {
    case kResultOk: return IDOK;
    case kResultCancel: return IDCANCEL;
    case kResultAbort: return IDCLOSE;
    case kResultRetry: return IDRETRY;
    case kResultYes: return IDYES;
    case kResultNo: return IDNO;
    default: return 0;
  }
}

// What a test asks of the real dialog once it is up.
struct PressAtOnce {
  int button = 0;
  std::string* caption = nullptr;
};

HRESULT CALLBACK TaskDialogEvents(HWND dialog, UINT event, WPARAM, LPARAM, LONG_PTR data) {
  const auto* press = reinterpret_cast<const PressAtOnce*>(data);
  if (event == TDN_CREATED && press) {
    if (press->caption) *press->caption = WindowText(dialog);
    // Posted rather than sent, so the click is handled after this callback has returned and the
    // caption has been read.
    if (press->button) ::PostMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(press->button), 0);
  }
  return S_OK;
}

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// "Raw image|*.img|All Files|*.*" as the dialogs take it: pairs ended by
// zeros, two zeros at the end.
std::wstring DialogFilter(const std::string& filter) {
  // For example, Raw image|*.img becomes Raw image, a zero, *.img and two zeros. With zeros inside
  // the text, the string's length must be kept.
  std::wstring pairs = Wide(filter);
  for (wchar_t& c : pairs)
    if (c == L'|') c = L'\0';
  pairs.push_back(L'\0');
  pairs.push_back(L'\0');
  return pairs;
}

}  // namespace

void SetUserStandIn(UserStandIn* stand) { standIn = stand; }
UserStandIn* CurrentStandIn() { return standIn; }

int ExecTaskDialog(const TaskDialogRequest& request, int pressAtOnce, std::string* shownCaption) {
  // Version 6 of the common controls, which the program's manifest asks
  // for, has the task dialog; an older one does not, and nothing is shown.
  HMODULE library = ::LoadLibraryW(L"comctl32.dll");
  if (!library) return kResultNone;
  const auto function = reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(library, "TaskDialogIndirect")));
  if (!function) {
    ::FreeLibrary(library);
    return kResultNone;
  }
  const std::wstring caption = Wide(request.caption), title = Wide(request.title),
                     body = WithCarriageReturns(Wide(request.body));
  // May live on the stack: the call below returns only when the dialog has closed, so the callback
  // never outlasts it.
  PressAtOnce press{ButtonIdOfResult(pressAtOnce), shownCaption};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = request.owner;
  // Escape and the close box work even without a Cancel button and report IDCANCEL, so a dialog
  // with OK alone can return kResultCancel.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = request.buttons;
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = MAKEINTRESOURCEW(request.icon);
  config.pszMainInstruction = title.c_str();
  config.pszContent = body.c_str();
  config.nDefaultButton = ButtonIdOfBit(request.defaultButton);
  config.pfCallback = TaskDialogEvents;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&press);
  int pressed = 0;
  const HRESULT shown = function(&config, &pressed, nullptr, nullptr);
  ::FreeLibrary(library);
  return SUCCEEDED(shown) ? ResultOfButton(pressed) : kResultOk;
}

int ShowTaskDialog(HWND owner, const std::string& caption, const std::string& title, const std::string& body, int icon,
                   int buttons, int defaultButton) {
  TaskDialogRequest request{owner, caption, title, body, icon, buttons, defaultButton};
  return standIn ? standIn->AnswerTaskDialog(request) : ExecTaskDialog(request);
}

int ShowTaskDialog(HWND owner, const TaskDialogText& text, int icon, int buttons, int defaultButton) {
  return ShowTaskDialog(owner, text.caption, text.title, text.body, icon, buttons, defaultButton);
}

void ShowPlainMessage(const std::string& caption, const std::string& text) {
  TaskDialogRequest request{nullptr, caption, {}, text, kIconInformation, kButtonOk, 0, true};
  if (standIn) {
    standIn->AnswerTaskDialog(request);
    return;
  }
  ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONINFORMATION);
}

void ShowFatalError(const std::string& text, const std::string& caption) {
  TaskDialogRequest request{nullptr, caption, {}, text, kIconError, kButtonOk, 0, true};
  if (standIn)
    standIn->AnswerTaskDialog(request);
  else
    ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
  RequestQuit(1);
}

// No value comes back both when the user cancels and when the dialog fails.
std::optional<FileChoice> RunFileDialog(const FileDialogRequest& request) {
  if (standIn) return standIn->ChooseFile(request);
  // Long paths: the buffer is as long as a path may be.
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring filter = DialogFilter(request.filter), directory = Wide(request.directory),
                     extension = Wide(request.defaultExtension);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = request.owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(request.filterIndex);
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  // Saving asks before an existing file is replaced; opening accepts only a file and folder that
  // exist.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR |
                 (request.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  const BOOL chosen = request.save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
  if (!chosen) return std::nullopt;
  // The path ends at the first zero in the buffer. The dialog has updated nFilterIndex to the
  // filter picked, counted from 1, so the caller learns which type was chosen.
  return FileChoice{Narrow(name.data()), static_cast<int>(dialog.nFilterIndex)};
}

}  // namespace velkora::winui
