/*
 * Builds and runs the two windows in which the user picks an entry of a table, the source first
 * and then the target. The shared base class lays out the controls, turns list, keyboard and link
 * messages into actions, and keeps the flags that tell how the window ended; the derived classes
 * supply the table, the file dialog and the workflow functions called for each action. A choice
 * sets the session, lists the rows and then runs the window modally until Choose, Escape, the
 * close box or a quit request ends it. Table positions count from 1 while list rows count from 0,
 * so the conversions between them matter throughout.
 */
#include "winui/selection_windows.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <optional>

#include "common/copy_log.h"
#include "platform/windows_shell.h"
#include "winui/message_boxes.h"
#include "workflow/image_kind_texts.h"
#include "workflow/product_texts.h"

namespace velkora::winui {
namespace {

constexpr int kClientWidth = 784, kClientHeight = 356;
// The 0 marks the column whose width FormCreate works out when the list exists.
constexpr int kColumnWidths[] = {78, 0, 90, 160, 117, 100};
constexpr const char* kColumnTitles[] = {"BUS", "MODEL", "FIRMWARE", "SERIAL NUMBER", "LBA", "CAPACITY"};

// Runs the dialog where the window's choices start it.
std::optional<ImageDialogChoice> RunStartedDialog(FileDialogRequest request, const ImageDialogStart& start) {
  request.filterIndex = start.filterIndex;
  // Without a folder the directory stays empty, which leaves the dialog at its own default.
  if (start.folder) request.directory = *start.folder;
  const std::optional<FileChoice> choice = RunFileDialog(request);
  if (!choice) return std::nullopt;
  return ImageDialogChoice{choice->path, choice->filterIndex};
}

// The downloaded kinds' patterns as one filter entry: ";" between them.
std::string DialogPatternList(std::string filter) {
  // Each space is replaced, so "*.a *.b" becomes "*.a;*.b"; a pattern that itself held a space
  // would be split.
  for (char& c : filter)
    if (c == ' ') c = ';';
  return filter;
}

}  // namespace

DriveSelectionWindow::DriveSelectionWindow(const char* name, const char* prompt)
    : Window(name, kClientWidth, kClientHeight) {
  // FormCreate looks the controls up by name, so they must be created first. FormShow cannot be
  // called from here: it is pure virtual, and the derived part does not exist yet.
  CreateControls(prompt);
  FormCreate();
}

DriveSelectionWindow::~DriveSelectionWindow() {
  for (HFONT font : {bannerFont_, underlinedFont_})
    if (font) ::DeleteObject(font);
}

// A panel is added before the controls it holds, because Add finds the parent by name. Positions
// are relative to that parent, so the controls of Panel4 start again from its own corner.
void DriveSelectionWindow::CreateControls(const char* prompt) {
  SetWindowFont(MakeFont(L"Tahoma", -11));
  AddPanel("Panel1", "", 0, 0, kClientWidth, 44, kWhite);
  Add("lbProgramName", "Panel1", L"STATIC", "", SS_LEFT | SS_NOPREFIX, 10, 12, 380, 20);
  // SS_NOTIFY makes a static label take mouse messages. Without it the pointer would fall through
  // to the panel and the link would never hear a click.
  Add("Label1", "Panel1", L"STATIC", kMakerWebAddress, SS_RIGHT | SS_NOPREFIX | SS_NOTIFY, 394, 14, 380, 16);
  AddPanel("Panel2", "", 0, 44, kClientWidth, 2, ::GetSysColor(COLOR_BTNSHADOW));
  HWND list = Add("DriveList", "", WC_LISTVIEWW, "",
                  LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP, 10, 56, 764, 201,
                  WS_EX_CLIENTEDGE);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  AddPanel("Panel4", "", 10, 257, 764, 69, ::GetSysColor(COLOR_BTNFACE));
  Add("lbCopyright", "Panel4", L"STATIC", "", SS_LEFT | SS_NOPREFIX, 0, 50, 420, 16);
  Add("Label2", "Panel4", L"STATIC", prompt, SS_RIGHT | SS_NOPREFIX, 430, 44, 185, 16);
  Add("lbDiskManagement", "Panel4", L"STATIC", "Open Disk Management Console", SS_RIGHT | SS_NOPREFIX | SS_NOTIFY, 464,
      10, 300, 16);
  // IDOK: Enter in the window presses it.
  HWND next = Add("btContinue", "Panel4", L"BUTTON", "Continue >>>", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED, 629,
                  34, 135, 32);
  ::SetWindowLongPtrW(next, GWLP_ID, IDOK);
  HWND status = Add("StatusBar", "", STATUSCLASSNAMEW, "", 0, 0, kClientHeight - 20, kClientWidth, 20);
  // No panels: one part as wide as the bar.
  int edges[] = {-1};
  ::SendMessageW(status, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(edges));
}

void DriveSelectionWindow::FormCreate() {
  // This sets the font of every control created so far, so the banner and link fonts have to be
  // set after it or they would be overwritten.
  SetWindowFont(DesignWindowFont());
  bannerFont_ = MakeFont(L"Tahoma", -15, true);
  SetControlFont(Control("lbProgramName"), bannerFont_);
  HWND list = Control("DriveList");
  ::SetWindowTheme(list, L"explorer", nullptr);
  SetTextColour(Control("Label1"), kBlue);
  SetTextColour(Control("lbDiskManagement"), kBlue);
  // Derived from the window font chosen above, so the link keeps its face and size and only gains
  // the underline.
  underlinedFont_ = VariantOf(WindowFont(), false, true);
  SetControlFont(Control("lbDiskManagement"), underlinedFont_);
  MakeLink(Control("Label1"));
  MakeLink(Control("lbDiskManagement"));

  RECT area;
  ::GetClientRect(list, &area);
  int fixed = 0;
  // The fixed widths add up to 545, MODEL counting as 0. In a client area 760 wide MODEL then gets
  // 215, and it is never made narrower than 80.
  for (int width : kColumnWidths) fixed += width;
  for (int column = 0; column < 6; ++column) {
    // pszText is not const, so the title sits in a writable string that lives until the message
    // has been handled.
    std::wstring title = Wide(kColumnTitles[column]);
    LVCOLUMNW entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    entry.pszText = title.data();
    // MODEL takes the width the others leave.
    entry.cx = kColumnWidths[column] ? kColumnWidths[column] : std::max(80, static_cast<int>(area.right) - fixed);
    entry.iSubItem = column;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&entry));
  }
}

// Replaces all rows. Each entry first gets an empty row, and only drives are filled in here; the
// FILE row stays blank until the window sets it. Position 3 of the table is item 2 of the list.
// Continue keeps whatever state it had.
void DriveSelectionWindow::FillRows(const TDeviceTableArray& table, int64_t count) {
  HWND list = Control("DriveList");
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (int position = 1; position <= count; ++position) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = position - 1;
    // The structure wants a non-const pointer, but inserting only reads the text.
    item.pszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (!table.At(position).IsFile) SetRow(position, DriveRowOf(table.At(position)));
  }
}

// Works only on a row that FillRows has already inserted, since setting a cell's text does not
// create an item.
void DriveSelectionWindow::SetRow(int position, const ListRow& row) {
  HWND list = Control("DriveList");
  const auto cells = row.Cells();
  for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
    // A control character in a name is shown escaped rather than breaking the row.
    std::wstring text = Wide(EscapeControlCharacters(cells[column]));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    ::SendMessageW(list, LVM_SETITEMTEXTW, position - 1, reinterpret_cast<LPARAM>(&item));
  }
}

// Text longer than 1023 characters is cut, as the last place is for the terminator. The zeroed
// buffer gives an empty string when the list copies nothing.
std::string DriveSelectionWindow::CellText(int row, int column) const {
  wchar_t text[1024] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 1024;
  ::SendMessageW(Control("DriveList"), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return Narrow(text);
}

int DriveSelectionWindow::RowCount() const {
  return static_cast<int>(::SendMessageW(Control("DriveList"), LVM_GETITEMCOUNT, 0, 0));
}

int DriveSelectionWindow::SelectedPosition() const {
  // Searching from -1 includes the first row. The list answers -1 when nothing is selected, which
  // becomes 0 here, while row 0 becomes position 1.
  const auto row = ::SendMessageW(Control("DriveList"), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  return row < 0 ? 0 : static_cast<int>(row) + 1;
}

// Clears selection and focus on all rows, then sets both on the wanted one and scrolls to it. The
// position must be at least 1: a 0 would turn into item -1, which the list takes to mean every
// item.
void DriveSelectionWindow::SelectPosition(int position) {
  HWND list = Control("DriveList");
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = 0;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, position - 1, reinterpret_cast<LPARAM>(&state));
  ::SendMessageW(list, LVM_ENSUREVISIBLE, position - 1, FALSE);
}

// Changing the selection by message sends no NM_CLICK, so the click handler is called directly to
// bring Continue up to date.
void DriveSelectionWindow::ClickRow(int position) {
  if (position > 0) {
    SelectPosition(position);
  } else {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    ::SendMessageW(Control("DriveList"), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  }
  DriveListClick();
}

void DriveSelectionWindow::SetStatusText(const std::string& text) {
  ::SendMessageW(Control("StatusBar"), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

void DriveSelectionWindow::EnableContinue(bool enabled) { ::EnableWindow(Control("btContinue"), enabled); }

void DriveSelectionWindow::RefuseTooSmall() { ShowPlainMessage(TooSmallDevice().caption, TooSmallDevice().body); }

void DriveSelectionWindow::ShowWarning(const TaskDialogText& text) {
  ShowTaskDialog(Handle(), text, kIconWarning, kButtonOk);
}

// The flags are cleared first because the same window object can be run again. FormShow comes
// before RunModal so that its changes are in place when the window appears. False covers Escape,
// the close box and a quit from elsewhere; TerminateRequested tells the Escape case apart.
bool DriveSelectionWindow::RunChoice(HWND owner) {
  chosen_ = false;
  terminateRequested_ = false;
  ::SetFocus(Control("DriveList"));
  FormShow();
  RunModal(owner);
  return chosen_;
}

void DriveSelectionWindow::Choose() {
  chosen_ = true;
  EndModal();
}

void DriveSelectionWindow::Command(HWND control, int id, int code) {
  if (id == IDOK) {
    // Enter can send IDOK through IsDialogMessageW even while the button is disabled, so its state
    // is asked here and not left to the button.
    if (::IsWindowEnabled(Control("btContinue"))) btContinueClick();
  } else if (id == IDCANCEL && !control) {
    // Escape: only from the list does it end the program.
    if (::GetFocus() == Control("DriveList")) DriveListKeyDown(VK_ESCAPE);
  }
  (void)code;
}

// Only the list's messages count. When IsDialogMessageW turns Escape into IDCANCEL before the list
// sees the key, Command passes it on to the same DriveListKeyDown.
LRESULT DriveSelectionWindow::Notify(NMHDR* header) {
  if (header->hwndFrom != Control("DriveList")) return 0;
  if (header->code == NM_CLICK) DriveListClick();
  if (header->code == NM_DBLCLK) DriveListDblClick();
  if (header->code == LVN_KEYDOWN) DriveListKeyDown(reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey);
  return 0;
}

// Continue is enabled exactly when a row is selected and its CAPACITY cell
// is not empty; only a click asks again.
void DriveSelectionWindow::DriveListClick() {
  const int position = SelectedPosition();
  EnableContinue(position > 0 && !CellText(position - 1, kCapacityColumn).empty());
}

void DriveSelectionWindow::DriveListDblClick() {
  const int position = SelectedPosition();
  // Testing the position first keeps EntryAt from being asked for entry 0. A double-click on a
  // drive row does nothing more than the clicks did.
  if (position > 0 && EntryAt(position).IsFile) OpenFileRow(position);
}

void DriveSelectionWindow::DriveListKeyDown(int key) {
  if (key != VK_ESCAPE) return;
  // The quit request ends every modal loop and the main loop, not just this window's; the flag
  // lets the caller see that Escape was the cause.
  terminateRequested_ = true;
  RequestQuit(0);
  EndModal();
}

void DriveSelectionWindow::lbDiskManagementClick() { platform::ShellOpen("diskmgmt.msc"); }

void DriveSelectionWindow::Label1Click() { platform::ShellOpen(kMakerWebAddress); }

// The disk management link acts when the button is released and keeps its colour; only Label1 also
// reacts to the press.
void DriveSelectionWindow::LinkMouse(HWND label, LinkEvent event) {
  if (label == Control("lbDiskManagement") && event == LinkEvent::LeftUp) lbDiskManagementClick();
  if (label != Control("Label1")) return;
  // Red while the left button is held on the link, blue again after.
  if (event == LinkEvent::LeftDown) SetTextColour(label, kRed);
  if (event == LinkEvent::LeftUp) {
    SetTextColour(label, kBlue);
    Label1Click();
  }
}

// The source window ----------------------------------------------------------

TFmChoose::TFmChoose()
    : DriveSelectionWindow("FmChoose", "Please select SOURCE"),
      openDialogFilter_(ImageFileFilter() + "|" + DialogPatternList(DownloadedImageFilter())) {}

bool TFmChoose::ChooseSource(CopySession& session, HWND owner) {
  // The overrides reach the table through this pointer, so it must be set before the rows are
  // listed or the window runs. The session is not owned and has to outlive the run.
  session_ = &session;
  ListSourceRows(*this, session);
  return SourceChosen(session, RunChoice(owner));
}

void TFmChoose::FormShow() { ShowSourceWindow(*this); }

void TFmChoose::OpenFileRow(int position) { OpenSourceImageRow(*this, *session_, position); }

// The directory left empty and the index 1 are only starting values: RunStartedDialog puts in the
// index from start, and the folder when there is one.
std::optional<ImageDialogChoice> TFmChoose::RunImageDialog(const ImageDialogStart& start) {
  return RunStartedDialog(FileDialogRequest{Handle(), false, {}, openDialogFilter_, 1, {}}, start);
}

void TFmChoose::btContinueClick() { ContinueWithSource(*this, *session_); }

// The target window ----------------------------------------------------------

TfmSelectTarget::TfmSelectTarget(const TFmChoose& sourceWindow)
    : DriveSelectionWindow("fmSelectTarget", "Please select TARGET"),
      saveDialogFilter_(sourceWindow.OpenDialogFilter()) {}

bool TfmSelectTarget::ChooseTarget(CopySession& session, HWND owner) {
  // As with the source, the session must be in place before any row is listed, since EntryAt and
  // the row actions dereference it.
  session_ = &session;
  ListTargetRows(*this, session);
  return TargetChosen(session, RunChoice(owner));
}

void TfmSelectTarget::FormShow() { ShowTargetWindow(*this); }

void TfmSelectTarget::OpenFileRow(int position) { NameTargetImageRow(*this, *session_, position); }

std::optional<ImageDialogChoice> TfmSelectTarget::RunImageDialog(const ImageDialogStart& start) {
  // Unlike the source window this asks for a save dialog, and it passes a default extension.
  return RunStartedDialog(FileDialogRequest{Handle(), true, {}, saveDialogFilter_, 1, "imgc"}, start);
}

void TfmSelectTarget::btContinueClick() { ContinueWithTarget(*this, *session_); }

}  // namespace velkora::winui
