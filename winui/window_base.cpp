/*
 * Wraps a Win32 top-level window and its named controls in a C++ object, with the fonts, text
 * conversion and quit state that the windows share. The static procedure finds the object through
 * the window's user data and passes messages to virtual handlers; panels and link labels forward
 * theirs to the top-level window, so one object hears them all. RunModal pumps messages until
 * EndModal or a quit request, and must leave a WM_QUIT for the loop outside it. The quit flag and
 * status are global to the process, so a request made in a nested window ends the outer loops as
 * well.
 */
#include "winui/window_base.h"

#include <commctrl.h>

#include <atomic>
#include <memory>

#include "platform/windows/wide_text.h"
#include "winui/message_boxes.h"

namespace velkora::winui {

const wchar_t kPanelClass[] = L"VelkoraPanel";

namespace {

constexpr wchar_t kWindowClass[] = L"VelkoraWindow";
// Generated control ids start here, clear of the small standard ids such as IDOK and IDCANCEL.
constexpr int kFirstControlId = 100;

std::atomic<bool> quitRequested = false;
std::atomic<int> quitStatus = 0;

// The top-level window that owns a control, however deep its panels nest.
HWND TopLevelOf(HWND control) { return ::GetAncestor(control, GA_ROOT); }

// A panel paints its background and hands on what its children say, so
// that the window's own procedure hears every control wherever it sits.
LRESULT CALLBACK PanelProcedure(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    // Controls send these messages to their direct parent, which is the panel. The answer must be
    // returned too, as the colour messages hand back a brush.
    case WM_CTLCOLORBTN: return ::SendMessageW(TopLevelOf(panel), message, wParam, lParam);
    case WM_ERASEBKGND: {
      RECT area;
      ::GetClientRect(panel, &area);
      // AddPanel stores the brush here after the panel is created; until then the value is 0 and
      // the button face colour is used.
      const auto brush = reinterpret_cast<HBRUSH>(::GetWindowLongPtrW(panel, GWLP_USERDATA));
      ::FillRect(reinterpret_cast<HDC>(wParam), &area, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
      // Nonzero tells the system the background is done, so it is not erased again.
      return 1;
    }
    default: return ::DefWindowProcW(panel, message, wParam, lParam);
  }
}

// A link label tells its window of the pointer and the left button.
LRESULT CALLBACK LinkProcedure(HWND label, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR tracking) {
  auto tell = [label](Window::LinkEvent event) {
    ::SendMessageW(TopLevelOf(label), kLinkMouse, static_cast<WPARAM>(event), reinterpret_cast<LPARAM>(label));
  };
  // One heap flag per label, handed over by MakeLink and owned by this subclass until the label is
  // destroyed.
  auto* tracked = reinterpret_cast<bool*>(tracking);
  switch (message) {
    case WM_MOUSEMOVE:
      // A leave request is good for one WM_MOUSELEAVE, so it is made again on the first move after
      // each leave. The flag also keeps Enter from being told on every move.
      if (!*tracked) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, label, 0};
        *tracked = ::TrackMouseEvent(&track) != FALSE;
        tell(Window::LinkEvent::Enter);
      }
      break;
    case WM_MOUSELEAVE:
      *tracked = false;
      tell(Window::LinkEvent::Leave);
      break;
    case WM_LBUTTONDOWN: tell(Window::LinkEvent::LeftDown); break;
    case WM_LBUTTONUP: tell(Window::LinkEvent::LeftUp); break;
    // The last message a window gets, so nothing reads the flag after it is freed.
    case WM_NCDESTROY: delete tracked; break;
    default: break;
  }
  return ::DefSubclassProc(label, message, wParam, lParam);
}

}  // namespace

std::wstring Wide(const std::string& text) { return platform::WideFromUtf8(text); }

std::string Narrow(const std::wstring& text) { return platform::Utf8FromWide(text); }

// Multiline edit controls break lines at CR LF, so each bare line feed gets a carriage return:
// "a\nb" becomes "a\r\nb", while an existing "\r\n" stays as it is.
std::wstring WithCarriageReturns(const std::wstring& text) {
  std::wstring shown;
  shown.reserve(text.size() + text.size() / 16);
  for (wchar_t c : text) {
    if (c == L'\n' && (shown.empty() || shown.back() != L'\r')) shown.push_back(L'\r');
    shown.push_back(c);
  }
  return shown;
}

std::string WindowText(HWND window) {
  // The length can be larger than the real text, so the string is cut to the number actually
  // copied. The extra place holds the terminator; an empty title gives an empty string.
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied));
  return Narrow(text);
}

void SetWindowTextUtf8(HWND window, const std::string& text) { ::SetWindowTextW(window, Wide(text).c_str()); }

void RegisterWindowClasses() {
  // The static's initializer runs once however many windows are built, and before the first of
  // them is created, since a class must be registered before use.
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS |
                                                        ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW window{};
    window.cbSize = sizeof(window);
    window.lpfnWndProc = Window::Procedure;
    window.hInstance = ::GetModuleHandleW(nullptr);
    window.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    window.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    window.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    window.lpszClassName = kWindowClass;
    ::RegisterClassExW(&window);
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof(panel);
    panel.lpfnWndProc = PanelProcedure;
    panel.hInstance = ::GetModuleHandleW(nullptr);
    panel.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    panel.lpszClassName = kPanelClass;
    ::RegisterClassExW(&panel);
    return true;
  }();
  (void)registered;
}

// Window ---------------------------------------------------------------------

Window::Window(std::string name, int clientWidth, int clientHeight) : name_(std::move(name)) {
  RegisterWindowClasses();
  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  constexpr DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  // The caller gives the client size; this adds the caption and borders so that the controls'
  // coordinates fit exactly.
  RECT frame{0, 0, clientWidth, clientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // The work area leaves out the taskbar. In one from 0 to 1920, a window 800 wide is placed at x
  // 560.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  // Passing the object lets Procedure link it to the window during WM_NCCREATE, before this call
  // returns. The style lacks WS_VISIBLE, so the window stays hidden until it is run.
  handle_ = ::CreateWindowExW(exStyle, kWindowClass, L"", style, x, y, width, height, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
}

Window::~Window() {
  // The link to the object is cut first, so messages sent during destruction go to DefWindowProcW
  // and not to an object whose derived part is already gone. The brushes are deleted only after
  // the windows that paint with them.
  if (handle_) {
    ::SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    ::DestroyWindow(handle_);
  }
  for (auto& [panel, brush] : panelBrushes_) ::DeleteObject(brush);
  for (auto& [control, brush] : controlBrushes_) ::DeleteObject(brush);
}

// The window owns the new brush and frees the one it replaces, so a colour can be changed
// repeatedly without losing GDI objects.
void Window::SetBackgroundColour(HWND control, COLORREF colour) {
  if (auto old = controlBrushes_.find(control); old != controlBrushes_.end()) ::DeleteObject(old->second);
  controlBrushes_[control] = ::CreateSolidBrush(colour);
  ::InvalidateRect(control, nullptr, TRUE);
}

void Window::MakeLink(HWND label) {
  // Kept so that WM_SETCURSOR can recognise links; the flag allocated below is freed by
  // LinkProcedure.
  links_.push_back(label);
  ::SetWindowSubclass(label, LinkProcedure, 1, reinterpret_cast<DWORD_PTR>(new bool(false)));
}

// Finds the first control with that name, so a duplicate name would hide the later one. An unknown
// name gives nullptr.
HWND Window::Control(const std::string& name) const {
  for (const NamedControl& control : controls_)
    if (control.name == name) return control.handle;
  return nullptr;
}

HWND Window::Add(const std::string& name, const std::string& parent, const wchar_t* className, const std::string& text,
                 DWORD style, int x, int y, int width, int height, DWORD exStyle) {
  // An empty name means the window itself. The parent must already have been added, since a child
  // window cannot be created under a null parent.
  HWND parentHandle = parent.empty() ? handle_ : Control(parent);
  // The id follows the index in controls_: the first control gets 100, the second 101. ById relies
  // on this, so entries must not be removed or reordered.
  const int id = kFirstControlId + static_cast<int>(controls_.size());
  HWND control = ::CreateWindowExW(exStyle, className, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width,
                                   height, parentHandle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
  // Controls added later take the current window font here; those added earlier get it from
  // SetWindowFont.
  if (font_) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  controls_.push_back({name, parent, control});
  return control;
}

HWND Window::AddPanel(const std::string& name, const std::string& parent, int x, int y, int width, int height,
                      COLORREF background) {
  // WS_EX_CONTROLPARENT lets Tab and the other dialog keys reach the controls inside the panel.
  HWND panel = Add(name, parent, kPanelClass, "", WS_CLIPSIBLINGS, x, y, width, height, WS_EX_CONTROLPARENT);
  HBRUSH brush = ::CreateSolidBrush(background);
  // The map owns the brush and serves ColourControl; the user data gives the same handle to
  // PanelProcedure, which has no access to the object.
  panelBrushes_[panel] = brush;
  ::SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
  return panel;
}

int Window::IdOf(HWND control) const { return ::GetDlgCtrlID(control); }

// Reverses the numbering of Add. A control whose id was changed afterwards, such as a button set
// to IDOK, is not found this way.
HWND Window::ById(int id) const {
  const int index = id - kFirstControlId;
  return index >= 0 && index < static_cast<int>(controls_.size()) ? controls_[index].handle : nullptr;
}

// Replaces any font set on a single control before. The handle is kept but not freed by the
// window, so it must live as long as the controls use it.
void Window::SetWindowFont(HFONT font) {
  font_ = font;
  ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const NamedControl& control : controls_)
    ::SendMessageW(control.handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void Window::SetControlFont(HWND control, HFONT font) {
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void Window::SetTextColour(HWND control, COLORREF colour) {
  textColours_[control] = colour;
  ::InvalidateRect(control, nullptr, TRUE);
}

// The control's own background comes first, then that of its panel, then the button face colour.
// The returned brush fills the area around the text and stays owned by the window.
LRESULT Window::ColourControl(HDC dc, HWND control) {
  const auto colour = textColours_.find(control);
  if (colour != textColours_.end()) ::SetTextColor(dc, colour->second);
  if (const auto own = controlBrushes_.find(control); own != controlBrushes_.end()) {
    // The colour is read back from the brush so that the background behind the letters matches the
    // fill.
    LOGBRUSH facts{};
    ::GetObjectW(own->second, sizeof(facts), &facts);
    ::SetBkColor(dc, facts.lbColor);
    return reinterpret_cast<LRESULT>(own->second);
  }
  // A label takes the background of the panel it sits on.
  const auto brush = panelBrushes_.find(::GetParent(control));
  if (brush == panelBrushes_.end()) {
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
  }
  LOGBRUSH facts{};
  ::GetObjectW(brush->second, sizeof(facts), &facts);
  ::SetBkColor(dc, facts.lbColor);
  return reinterpret_cast<LRESULT>(brush->second);
}

void Window::CloseBox() { EndModal(); }

void Window::Shown() {
  if (UserStandIn* standIn = CurrentStandIn()) standIn->Reached(name_, *this);
}

void Window::EndModal() {
  // The flag is set before the message is posted, so the loop finds it when it wakes.
  endModal_ = true;
  // Wakes the loop, which may be waiting for a message.
  ::PostMessageW(handle_, WM_NULL, 0, 0);
}

void Window::RunModal(HWND owner) {
  modal_ = true;
  endModal_ = false;
  // Remembered so that an owner which was disabled before, say by another modal window, is not
  // enabled on return.
  const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
  if (owner) ::EnableWindow(owner, FALSE);
  ::ShowWindow(handle_, SW_SHOW);
  ::SetForegroundWindow(handle_);
  ::UpdateWindow(handle_);
  Shown();
  MSG message;
  while (!endModal_ && !QuitRequested()) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW has taken WM_QUIT off the queue by now, so it is posted again; a return of -1
    // for an error ends the loop the same way.
    if (got <= 0) {
      // The main loop must see the end too.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    // Handles Tab, Enter and Escape as a dialog would, the last two reaching Command as IDOK and
    // IDCANCEL; what it has handled must not be dispatched again.
    if (!::IsDialogMessageW(handle_, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  // The owner is enabled before this window hides. Otherwise the system would find it disabled and
  // could activate another program's window.
  if (owner && ownerWasEnabled) ::EnableWindow(owner, TRUE);
  ::ShowWindow(handle_, SW_HIDE);
  if (owner) ::SetForegroundWindow(owner);
  modal_ = false;
}

LRESULT CALLBACK Window::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // CreateWindowExW has not returned yet, but HandleMessage already needs the handle for the
    // messages sent during creation.
    self->handle_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE, and others after the destructor has cut the link;
  // both get the default treatment.
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRunPosted: {
      // Takes over the function that Bridge::Post allocated, so it is freed even if the action
      // throws.
      std::unique_ptr<std::function<void()>> action(reinterpret_cast<std::function<void()>*>(lParam));
      (*action)();
      return 0;
    }
    case WM_COMMAND:
      // Controls put their handle in lParam. It is 0 when dialog keys send a command for which no
      // control is found, which handlers use to tell a key from a click.
      if (lParam != 0)
        Command(reinterpret_cast<HWND>(lParam), LOWORD(wParam), HIWORD(wParam));
      else
        Command(nullptr, LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: return Notify(reinterpret_cast<NMHDR*>(lParam));
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: return ColourControl(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE: CloseBox(); return 0;
    case kLinkMouse: LinkMouse(reinterpret_cast<HWND>(lParam), static_cast<LinkEvent>(wParam)); return 0;
    case WM_SETCURSOR:
      // Over a link, the system's hand.
      for (HWND link : links_)
        if (reinterpret_cast<HWND>(wParam) == link) {
          ::SetCursor(::LoadCursor(nullptr, IDC_HAND));
          // TRUE stops the child from setting its own cursor after the parent has been asked.
          return TRUE;
        }
      return ::DefWindowProcW(handle_, message, wParam, lParam);
    default: return ::DefWindowProcW(handle_, message, wParam, lParam);
  }
}

// Fonts ------------------------------------------------------------------------

HFONT MakeFont(const wchar_t* face, int height, bool bold, bool underline) {
  LOGFONTW font{};
  // A negative height is the character height in pixels, so -11 asks for 11; a positive one
  // measures the whole cell. The caller owns the returned font.
  font.lfHeight = height;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfUnderline = underline;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
  return ::CreateFontIndirectW(&font);
}

// Can only add bold or underline: false leaves the font's own setting alone. The result is a new
// font that the caller owns, and the one passed in is unchanged.
HFONT VariantOf(HFONT font, bool bold, bool underline) {
  LOGFONTW facts{};
  ::GetObjectW(font, sizeof(facts), &facts);
  if (bold) facts.lfWeight = FW_BOLD;
  if (underline) facts.lfUnderline = TRUE;
  return ::CreateFontIndirectW(&facts);
}

FontFacts FontOf(HWND control) {
  auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  // A null answer means the control draws with the system font.
  if (!font) font = static_cast<HFONT>(::GetStockObject(SYSTEM_FONT));
  LOGFONTW facts{};
  ::GetObjectW(font, sizeof(facts), &facts);
  return {Narrow(facts.lfFaceName), static_cast<int>(facts.lfHeight), facts.lfWeight >= FW_BOLD,
          facts.lfUnderline != 0};
}

LOGFONTW IconTitleFont() {
  LOGFONTW font{};
  if (::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(font), &font, 0)) return font;
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font);
  return font;
}

namespace {

int CALLBACK NoteFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero stops the enumeration, as one match is enough.
  return 0;
}

bool FontInstalled(const wchar_t* face) {
  HDC screen = ::GetDC(nullptr);
  LOGFONTW wanted{};
  // With this character set the enumeration covers the face in all of them, so the answer does not
  // depend on the language.
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  ::EnumFontFamiliesExW(screen, &wanted, NoteFound, reinterpret_cast<LPARAM>(&found), 0);
  ::ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

void UseCalibriFont(LOGFONTW& font) {
  // A font that is already Calibri keeps its size, and without Calibri installed the font is left
  // untouched.
  if (lstrcmpiW(font.lfFaceName, L"Calibri") == 0 || !FontInstalled(L"Calibri")) return;
  // Two points more, in pixels of the screen.
  HDC screen = ::GetDC(nullptr);
  const int pixelsPerInch = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // A point is 1/72 inch: at 96 pixels per inch 2 * 96 / 72 is 2.67, which MulDiv rounds to 3. The
  // sign of the height has a meaning, so it is moved away from 0: -12 becomes -15, and 16 becomes
  // 19.
  const int twoPoints = ::MulDiv(2, pixelsPerInch, 72);
  font.lfHeight = font.lfHeight < 0 ? font.lfHeight - twoPoints : font.lfHeight + twoPoints;
  lstrcpynW(font.lfFaceName, L"Calibri", LF_FACESIZE);
}

HFONT DesignWindowFont() {
  LOGFONTW font = IconTitleFont();
  UseCalibriFont(font);
  return ::CreateFontIndirectW(&font);
}

int TextWidth(HWND control, const std::string& text) {
  HDC dc = ::GetDC(control);
  auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  // A fresh DC does not hold the control's font, so measuring without this would use the wrong
  // one. The former font is put back before the DC is released.
  HGDIOBJ before = font ? ::SelectObject(dc, font) : nullptr;
  const std::wstring wide = Wide(text);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  if (before) ::SelectObject(dc, before);
  ::ReleaseDC(control, dc);
  return size.cx;
}

bool QuitRequested() { return quitRequested; }

void RequestQuit(int status) {
  // The first request sets the status: after RequestQuit(1) a later RequestQuit(0) still leaves 1.
  // WM_QUIT goes to the calling thread's queue, so this has to be called on the thread that runs
  // the windows.
  if (!quitRequested.exchange(true)) quitStatus = status;
  ::PostQuitMessage(status);
}

int QuitStatus() { return quitStatus; }

void ResetQuit() {
  quitRequested = false;
  quitStatus = 0;
  // A quit message left from the run before must not end the next one.
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

void Bridge::Post(std::function<void()> action) {
  // The function travels as a raw pointer in lParam and runs on the window's thread. Once posted
  // it belongs to the kRunPosted handler; if posting fails nobody will receive it, so it is freed
  // here.
  auto* posted = new std::function<void()>(std::move(action));
  if (!::PostMessageW(window_, kRunPosted, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

}  // namespace velkora::winui
