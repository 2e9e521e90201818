#pragma once
// The pieces every window of the Win32 front end is built from: a top-level
// window class whose messages reach a C++ object, panels that hand their
// children's notifications on to the top-level window, controls created at
// fixed pixel positions and found again by their names, fonts, and the
// modal loop that the selection windows, About and the agreement run in.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velkora::winui {

// UTF-8 held by the program, UTF-16 given to the system.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// Texts with "\n" line ends as an EDIT control shows them: "\r\n".
std::wstring WithCarriageReturns(const std::wstring& text);

// The text of a window or control, as UTF-8.
std::string WindowText(HWND window);
void SetWindowTextUtf8(HWND window, const std::string& text);

// Colours that the windows use.
inline constexpr COLORREF kBlue = RGB(0, 0, 255), kRed = RGB(255, 0, 0), kGrey = RGB(128, 128, 128),
                          kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// A control of a window: its name (the design's), its parent's name (empty:
// the window itself) and its handle.
struct NamedControl {
  std::string name;
  std::string parent;
  HWND handle = nullptr;
};

class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  HWND Handle() const { return handle_; }
  // What a link-style label tells its window: the pointer coming and going,
  // the left button down and up.
  enum class LinkEvent { Enter, Leave, LeftDown, LeftUp };
  // The control of that name (nullptr when there is none).
  HWND Control(const std::string& name) const;
  const std::vector<NamedControl>& Controls() const { return controls_; }
  // The name under which the window is known to tests and pictures.
  const std::string& Name() const { return name_; }

  // Shows the window modally over its owner and returns when EndModal was
  // called, the window was closed, or the program was asked to end.
  void RunModal(HWND owner);
  void EndModal();
  bool InModalLoop() const { return modal_; }

 protected:
  // A fixed-size dialog-style window of that client size, centred on the
  // screen, not yet shown.
  Window(std::string name, int clientWidth, int clientHeight);

  // Creates a control (a system class such as L"BUTTON", or kPanelClass)
  // at a position relative to its parent, with the window's font. Its
  // command identifier is its place in the list, from 100 on.
  HWND Add(const std::string& name, const std::string& parent, const wchar_t* className, const std::string& text,
           DWORD style, int x, int y, int width, int height, DWORD exStyle = 0);
  // A panel: a plain area with a background of its own that passes its
  // children's notifications on to the window.
  HWND AddPanel(const std::string& name, const std::string& parent, int x, int y, int width, int height,
                COLORREF background);
  int IdOf(HWND control) const;
  HWND ById(int id) const;

  // The window's own font for every control without a font of its own.
  void SetWindowFont(HFONT font);
  HFONT WindowFont() const { return font_; }
  void SetControlFont(HWND control, HFONT font);
  // The text colour of a label; panels give labels their background.
  void SetTextColour(HWND control, COLORREF colour);
  // A background of the control's own (the white copy log).
  void SetBackgroundColour(HWND control, COLORREF colour);
  // The hand cursor over a link-style label, whose mouse events then reach
  // LinkMouse.
  void MakeLink(HWND label);
  virtual void LinkMouse(HWND /*label*/, LinkEvent /*event*/) {}

  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // A control's command (a button pressed, a label clicked).
  virtual void Command(HWND /*control*/, int /*id*/, int /*code*/) {}
  // A common control's notification (the list's clicks).
  virtual LRESULT Notify(NMHDR* /*header*/) { return 0; }
  // The close box: by default the window ends its modal run.
  virtual void CloseBox();
  // The modal window is on the screen: tests look at it from here.
  virtual void Shown();

 private:
  friend void RegisterWindowClasses();
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT ColourControl(HDC dc, HWND control);

  std::string name_;
  HWND handle_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<NamedControl> controls_;
  std::map<HWND, COLORREF> textColours_;
  std::map<HWND, HBRUSH> panelBrushes_;
  std::map<HWND, HBRUSH> controlBrushes_;
  std::vector<HWND> links_;
  bool modal_ = false;
  bool endModal_ = false;
};

// The class name of the panels.
extern const wchar_t kPanelClass[];

// Registers the window classes and loads the common controls (once).
void RegisterWindowClasses();

// A font of that face and pixel height (negative: character height).
HFONT MakeFont(const wchar_t* face, int height, bool bold = false, bool underline = false);
// The same font made bold or underlined.
HFONT VariantOf(HFONT font, bool bold, bool underline);
// The face name and pixel height of a control's font.
struct FontFacts {
  std::string face;
  int height = 0;
  bool bold = false;
  bool underline = false;
};
FontFacts FontOf(HWND control);

// The icon-title font of the system, or the stock GUI font when it cannot be had.
LOGFONTW IconTitleFont();
// Calibri two points larger when the system has it.
void UseCalibriFont(LOGFONTW& font);
// The window font of the main and the selection windows.
HFONT DesignWindowFont();

// The width of a text in a control's font.
int TextWidth(HWND control, const std::string& text);

// Whether the program was asked to end (every modal loop then ends).
bool QuitRequested();
// Asks the program to end with this status: every modal loop ends and the
// main loop after them.
void RequestQuit(int status);
// The status the program ends with.
int QuitStatus();
// Forgets an earlier request (a test runs the program more than once).
void ResetQuit();

// Runs the action on the thread of the window, after the messages before it.
// Safe from any thread; the actions run in the order they were posted.
class Bridge {
 public:
  explicit Bridge(HWND window) : window_(window) {}
  void Post(std::function<void()> action);

 private:
  HWND window_;
};
// The message that runs a posted action; handled by every Window.
inline constexpr UINT kRunPosted = WM_APP + 1;
// A link label's mouse event (wParam: the LinkEvent, lParam: the label).
inline constexpr UINT kLinkMouse = WM_APP + 2;

}  // namespace velkora::winui
