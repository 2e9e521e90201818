// The native windows of velkorandimastrix.exe under Wine, on an X server
// without a window manager: each window's geometry, classes, texts, fonts and
// states against the tables of its layout, the system's task dialog, and a
// whole copy through the windows, an image to .imgc and back, with the
// drives of a machine replayed from their recorded answers (Wine answers a
// disk's geometry but not its length, so its own drives would end the
// opening sequence).
//
// With VELKORA_WINUI_PICTURES set to a folder, a picture of each window is
// saved there as a BMP file (tools/windows_screenshots.sh makes the README's
// pictures this way).
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/physical_drives.h"
#include "recorded_devices.h"
#include "test_support.h"
#include "winui/message_boxes.h"
#include "winui/program.h"
#include "winui/window_base.h"
#include "workflow/product_texts.h"
#include "workflow/settings_store.h"

namespace velkora::winui {
namespace {

using velkora::testing::RecordedDevices;
using velkora::testing::RecordingFile;
using velkora::testing::TempDir;

// A window's control relative to its parent.
struct Place {
  // The name under which Window::Control finds the control.
  const char* name;
  const char* parent;  // "" for the window itself
  // Compared without regard to case, as Windows itself treats class names.
  const wchar_t* className;
  int x, y, width, height;  // -1: any
};

// GetWindowRect answers in screen coordinates. MapWindowPoints takes the rectangle as two points
// and moves both into the parent's client area, which is what the layout tables use.
RECT PlaceOf(HWND control) {
  RECT at;
  ::GetWindowRect(control, &at);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&at), 2);
  return at;
}

std::wstring ClassOf(HWND control) {
  wchar_t name[64] = {};
  ::GetClassNameW(control, name, 64);
  return name;
}

// A client rectangle starts at 0, 0, so its right and bottom are the width and height.
SIZE ClientSize(const Window& window) {
  RECT area;
  ::GetClientRect(window.Handle(), &area);
  return {area.right, area.bottom};
}

// Checks parent, class and geometry of each listed control. An ASSERT here leaves only this
// function: the calling step goes on, and the controls after the missing one are not checked.
void ExpectPlaces(const Window& window, const std::vector<Place>& places) {
  for (const Place& place : places) {
    HWND control = window.Control(place.name);
    ASSERT_NE(control, nullptr) << place.name;
    HWND parent = *place.parent ? window.Control(place.parent) : window.Handle();
    EXPECT_EQ(::GetParent(control), parent) << place.name;
    EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), place.className), 0) << place.name;
    const RECT at = PlaceOf(control);
    // -1: any.
    const int expected[] = {place.x, place.y, place.width, place.height};
    const int actual[] = {at.left, at.top, at.right - at.left, at.bottom - at.top};
    for (int i = 0; i < 4; ++i) {
      // A negative expected value skips the check, for sizes that depend on the font or on the
      // text. A real negative coordinate can therefore not be written in a table.
      if (expected[i] >= 0) {
        EXPECT_EQ(actual[i], expected[i]) << place.name << ", value " << i;
      }
    }
  }
}

bool Enabled(const Window& window, const char* name) { return ::IsWindowEnabled(window.Control(name)) != FALSE; }

std::string Text(const Window& window, const char* name) { return WindowText(window.Control(name)); }

// Binary mode keeps line ends as they are. A file that cannot be opened gives the same empty
// string as an empty one.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A picture of the window as the screen shows it, frame included, as a BMP file.
void SavePicture(HWND window, const std::string& name) {
  const std::optional<std::string> folder = []() -> std::optional<std::string> {
    char value[1024];
    const DWORD length = ::GetEnvironmentVariableA("VELKORA_WINUI_PICTURES", value, sizeof(value));
    // 0 means the variable is unset or empty. If the buffer is too small, the call returns the
    // size it needs and not the text, so such a value counts as no folder.
    if (length == 0 || length >= sizeof(value)) return std::nullopt;
    return std::string(value, length);
  }();
  if (!folder) return;
  ::UpdateWindow(window);
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  ::Sleep(200);
  RECT at;
  ::GetWindowRect(window, &at);
  const int width = at.right - at.left, height = at.bottom - at.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A positive height stores the rows from the bottom up, the order of a BMP file, so the pixels
  // can be written out without turning them over.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  // The section's memory is read directly through bits. GDI may hold drawing back in a batch,
  // hence the GdiFlush between the BitBlt and the writing of the file.
  HBITMAP picture = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ before = ::SelectObject(memory, picture);
  ::BitBlt(memory, 0, 0, width, height, screen, at.left, at.top, SRCCOPY);
  ::GdiFlush();
  // BMP rows are padded to a multiple of four bytes. A width of 778 takes 2334 bytes of colour and
  // is rounded up to 2336.
  const DWORD rowBytes = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
  const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  // In little-endian order these are the letters B and M that open a BMP file. At 24 bits there is
  // no colour table, so the pixels follow the two headers directly.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageBytes;
  // The first run's picture of each moment is kept.
  const std::string path = *folder + "\\" + name + ".bmp";
  if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
  out.write(static_cast<const char*>(bits), imageBytes);
  ::SelectObject(memory, before);
  ::DeleteObject(picture);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
}

// The user, played: answers the dialogs from queues, and at each moment the
// program reaches runs the test's look and its next step.
class PlayedUser final : public UserStandIn {
 public:
  // The object registers itself for its lifetime and withdraws in the destructor, so the program
  // is not left with a pointer to a user that is gone.
  PlayedUser() { SetUserStandIn(this); }
  ~PlayedUser() override { SetUserStandIn(nullptr); }

  // Each request is recorded before it is answered, so a test can check dialogs it did not prepare
  // for. With no answer queued, the dialog is answered with OK.
  int AnswerTaskDialog(const TaskDialogRequest& request) override {
    dialogs.push_back(request);
    if (answers.empty()) return kResultOk;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Choices are handed out in the order the dialogs open. An empty queue returns no choice, as a
  // user who cancels would.
  std::optional<FileChoice> ChooseFile(const FileDialogRequest& request) override {
    fileRequests.push_back(request);
    if (files.empty()) return std::nullopt;
    FileChoice choice = files.front();
    files.pop_front();
    return choice;
  }
  // The moment is recorded and pictured before its step runs, so a step finds its own moment
  // already in the list. The step runs inside the program's call; anything that needs the message
  // loop has to go through Later. A moment without a step is only recorded.
  void Reached(const std::string& moment, Window& window) override {
    moments.push_back(moment);
    SavePicture(window.Handle(), moment);
    if (auto step = steps.find(moment); step != steps.end()) step->second(window);
  }

  // Both queues are used up from the front, whereas the three lists below only grow until the test
  // clears them.
  std::deque<int> answers;
  std::deque<FileChoice> files;
  std::vector<TaskDialogRequest> dialogs;
  std::vector<FileDialogRequest> fileRequests;
  std::vector<std::string> moments;
  // What the test looks at and does next, at each moment.
  std::map<std::string, std::function<void(Window&)>> steps;
};

// After the steps posted before it: the test acts as the message loop runs.
void Later(const Window& window, std::function<void()> action) { Bridge(window.Handle()).Post(std::move(action)); }

// The click is posted, not sent, so this returns at once and the button's work, which may open or
// close windows, runs later from the message loop.
void Click(const Window& window, const char* button) { ::PostMessageW(window.Control(button), BM_CLICK, 0, 0); }

// Gives each test its own settings folder, three replayed drives and a played user. Members are
// destroyed in reverse order: the user withdraws first, and the folder with the settings and
// images goes last.
class WindowsUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetQuit();
    // The settings of this test alone.
    ::SetEnvironmentVariableA("LOCALAPPDATA", dir.Path().c_str());
    // The three drives take the first three rows of the drive lists, and the FILE row comes after
    // them as the fourth.
    machine.AddDrive(PhysicalDrivePath(0), RecordingFile("sata_disk.txt"));
    machine.AddDrive(PhysicalDrivePath(1), RecordingFile("usb_stick.txt"));
    machine.AddDrive(PhysicalDrivePath(2), RecordingFile("nvme_disk.txt"));
    // A program that hangs fails the test instead of the whole run's time.
    std::thread([] {
      // The time counts from the test's SetUp and covers all program runs within that test.
      std::this_thread::sleep_for(std::chrono::seconds(240));
      std::fputs("the windows did not finish within 240 s\n", stderr);
      std::fflush(stderr);
      ::ExitProcess(3);
    }).detach();
  }

  // Runs the program once over the replayed machine.
  int RunProgram(std::function<void(Program&)> prepare = nullptr) {
    ResetQuit();
    Program program({});
    // The replayed drives have to be in place before Run, whose opening sequence lists them.
    program.mainWindow.Session().UseDriveServices(std::make_unique<PhysicalDrives>(machine));
    // An empty std::function counts as false, so the default argument means no preparation.
    if (prepare) prepare(program);
    return program.Run();
  }

  TempDir dir{"velkora-winui"};
  RecordedDevices machine;
  PlayedUser user;
};

TEST(TaskDialog, TheSystemsDialogAnswersWithTheButtonPressed) {
  RegisterWindowClasses();
  struct Case {
    int buttons, press, expected;
  };
  // The first two cases show the same buttons and differ only in the one pressed, so the answer
  // must follow the press. The Close button is reported as kResultAbort.
  const std::vector<Case> cases = {
      {kButtonYes | kButtonCancel, kResultYes, kResultYes},
      {kButtonYes | kButtonCancel, kResultCancel, kResultCancel},
      {kButtonOk, kResultOk, kResultOk},
      {kButtonClose, kResultAbort, kResultAbort},
  };
  for (const Case& c : cases) {
    TaskDialogRequest request{nullptr,   "Warning",    "All data on the target device will be overwritten", "Body", 84,
                              c.buttons, kButtonCancel};
    std::string caption;
    // The second argument names the button to press in the real dialog, and the caption is read
    // back from that dialog.
    EXPECT_EQ(ExecTaskDialog(request, c.press, &caption), c.expected) << c.buttons;
    EXPECT_EQ(caption, "Warning");
  }
}

// The layouts, by parent, relative to the parent.
const std::vector<Place> kMainPlaces = {
    {"Panel3", "", L"VelkoraPanel", 0, 0, 778, 1},
    {"Panel2", "", L"VelkoraPanel", 0, 1, 778, 72},
    {"Label1", "Panel2", L"Static", 10, 8, -1, -1},
    {"Label2", "Panel2", L"Static", 10, 30, -1, -1},
    {"lbSourceDiskName", "Panel2", L"Static", 100, 8, -1, -1},
    {"lbTargetdiskname", "Panel2", L"Static", 100, 30, -1, -1},
    {"lbAbout", "Panel2", L"Static", -1, 8, -1, -1},
    {"lbCopyright", "Panel2", L"Static", -1, 52, -1, -1},
    {"Panel10", "", L"VelkoraPanel", 0, 73, 778, 404},
    {"pages", "Panel10", L"SysTabControl32", 10, 10, 758, 384},
    {"Panel1", "pages", L"VelkoraPanel", -1, -1, -1, -1},
    {"Panel5", "Panel1", L"VelkoraPanel", 5, 5, -1, 160},
    {"Log_BenchMark", "Panel5", L"Edit", 5, 5, -1, 150},
    {"Panel7", "Panel1", L"VelkoraPanel", 5, 165, -1, 81},
    {"GroupBox2", "Panel7", L"Button", 10, 10, -1, 61},
    {"pbCurrentTask", "Panel9", L"msctls_progress32", 10, 10, -1, -1},
    {"lbCurrentPercent", "Panel1", L"Static", 24, 283, -1, -1},
    {"lbCurrentPosition", "Panel1", L"Static", 24, 315, -1, -1},
    {"lbSpeed", "Panel1", L"Static", 216, 283, -1, -1},
    {"btStop", "Panel1", L"Button", 371, 313, 94, 26},
    {"cbVerify", "Panel1", L"Button", 477, 313, 64, 26},
    {"btRunBenchmarks", "Panel1", L"Button", 549, 313, 169, 26},
    {"StatusBar", "", L"msctls_statusbar32", 0, -1, 778, -1},
};

// The source and the target window are both checked against this one table. The parts fit
// together: the list starts at 56 and is 201 high, so Panel4 begins at 257, and btContinue ends at
// 629 + 135 = 764, the panel's right edge.
const std::vector<Place> kSelectionPlaces = {
    {"Panel1", "", L"VelkoraPanel", 0, 0, 784, 44},        {"lbProgramName", "Panel1", L"Static", 10, 12, -1, -1},
    {"Label1", "Panel1", L"Static", 394, 14, 380, 16},     {"Panel2", "", L"VelkoraPanel", 0, 44, 784, 2},
    {"DriveList", "", L"SysListView32", 10, 56, 764, 201}, {"Panel4", "", L"VelkoraPanel", 10, 257, 764, 69},
    {"Label2", "Panel4", L"Static", 430, 44, 185, 16},     {"lbDiskManagement", "Panel4", L"Static", 464, 10, 300, 16},
    {"btContinue", "Panel4", L"Button", 629, 34, 135, 32}, {"StatusBar", "", L"msctls_statusbar32", 0, -1, 784, -1},
};

const std::vector<Place> kAgreementPlaces = {
    {"Memo1", "", L"Edit", 9, 8, 601, 318},
    {"Button1", "", L"Button", 399, 341, 75, 25},
    {"Button2", "", L"Button", 503, 341, 75, 25},
};

// The text and the button share a right edge, 8 + 434 = 367 + 75 = 442, which leaves 8 of the
// client width of 450.
const std::vector<Place> kAboutPlaces = {
    {"Memo1", "", L"Edit", 8, 16, 434, 177},
    {"btClose", "", L"Button", 367, 208, 75, 25},
};

// SB_GETTEXTW is not told the size of the buffer, so the array must stay longer than the longest
// text a panel can show.
std::string StatusText(const Window& window, int part) {
  HWND status = window.Control("StatusBar");
  wchar_t text[512] = {};
  ::SendMessageW(status, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(text));
  return Narrow(text);
}

// The cast is unchecked, so this is only for the source and target windows. Rows count from 0
// here, whereas SelectedPosition and ClickRow count from 1: the FILE row is row 3 but position 4.
std::string Cell(Window& window, int row, int column) {
  return static_cast<DriveSelectionWindow&>(window).CellText(row, column);
}

// Reads all six columns, so one comparison covers the whole row, empty cells included.
std::vector<std::string> Row(Window& window, int row) {
  std::vector<std::string> cells;
  for (int column = 0; column < 6; ++column) cells.push_back(Cell(window, row, column));
  return cells;
}

// Cuts up to and including the first run of three spaces, so "time   Copying... " becomes
// "Copying... " with its trailing blank kept. A line without such a gap comes back unchanged.
std::string WithoutTimestamp(const std::string& line) {
  const size_t gap = line.find("   ");
  return gap == std::string::npos ? line : line.substr(gap + 3);
}

// The first start, the windows one by one against their tables, and a copy
// of an image file to a compressed image and back through the windows.
TEST_F(WindowsUnderWine, EachWindowIsAsLaidOutAndACopyGoesThereAndBack) {
  const std::string source = dir.File("source.img"), compressed = dir.File("copy.imgc"),
                    restored = dir.File("restored.img");
  // 3 << 20 is 3145728 bytes. The windows later show this as 3145728 / 512 = 6144 sectors and as
  // 3145.72 KB, where the last digit of 3145.728 is cut off, not rounded.
  ASSERT_TRUE(velkora::testing::WritePatternFile(source, 3 << 20));
  // The first choice answers the open dialog of the source window, the second the save dialog of
  // the target window. The number is the filter the user picked, which the second run expects to
  // be remembered.
  user.files = {{source, 1}, {compressed, 2}};

  user.steps["TfmLicenseAgreement"] = [&](Window& agreement) {
    EXPECT_EQ(user.moments.size(), 1u) << "the agreement comes first";
    EXPECT_EQ(ClientSize(agreement).cx, 618);
    EXPECT_EQ(ClientSize(agreement).cy, 388);
    EXPECT_EQ(WindowText(agreement.Handle()), "License Agreement");
    ExpectPlaces(agreement, kAgreementPlaces);
    EXPECT_EQ(Text(agreement, "Button1"), "Agree");
    EXPECT_EQ(Text(agreement, "Button2"), "Disagree");
    // An edit control breaks lines only at a carriage return with a line feed, so the expected
    // text gets the same conversion before it is compared.
    EXPECT_EQ(Narrow(WithCarriageReturns(Wide(AgreementText()))), Text(agreement, "Memo1"));
    EXPECT_TRUE(::GetWindowLongW(agreement.Control("Memo1"), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(FontOf(agreement.Control("Memo1")).face, "Tahoma");
    // A negative font height measures the characters and not the whole line: 8 points at 96 dpi
    // are 8 * 96 / 72 = 10.67 pixels, rounded to 11.
    EXPECT_EQ(FontOf(agreement.Control("Memo1")).height, -11);
    // The step is called while the window is being brought up, so the click waits for the message
    // loop. The captured window still exists then, as it is this click that closes it.
    Later(agreement, [&agreement] { Click(agreement, "Button1"); });
  };
  user.steps["FmChoose"] = [&](Window& window) {
    EXPECT_EQ(ClientSize(window).cx, 784);
    EXPECT_EQ(ClientSize(window).cy, 356);
    EXPECT_EQ(WindowText(window.Handle()), "SOURCE Device Selection - Velkorandimastrix 1.01    ");
    EXPECT_EQ(Text(window, "lbProgramName"), "VELKORANDIMASTRIX 1.01    ");
    EXPECT_EQ(Text(window, "Label2"), "Please select SOURCE");
    EXPECT_EQ(Text(window, "lbDiskManagement"), "Open Disk Management Console");
    EXPECT_EQ(Text(window, "btContinue"), "Continue >>>");
    EXPECT_EQ(Text(window, "lbCopyright"), kCopyrightNotice);
    EXPECT_TRUE(FontOf(window.Control("lbDiskManagement")).underline);
    ExpectPlaces(window, kSelectionPlaces);
    EXPECT_EQ(StatusText(window, 0), "Disks found: 3");
    auto& choose = static_cast<DriveSelectionWindow&>(window);
    ASSERT_EQ(choose.RowCount(), 4);
    // The size is derived from the sectors: 976,773,168 * 512 = 500,107,862,016 bytes, shown as
    // 500.1 GB.
    EXPECT_EQ(Row(window, 0), (std::vector<std::string>{"SATA", "Samsung SSD 860 EVO 500GB", "RVT02B6Q",
                                                        "S3Z9NB0K123456A", "976,773,168", "500.1 GB"}));
    EXPECT_EQ(Row(window, 3), (std::vector<std::string>{"FILE", "Double-click to open file", "", "", "", ""}));
    // The last drive is the first choice, and Continue is on.
    EXPECT_EQ(choose.SelectedPosition(), 3);
    EXPECT_TRUE(Enabled(window, "btContinue"));
    // This runs after the step has returned. Captured references may therefore lead to the window
    // or to the test's own objects, but not to values local to the step.
    Later(window, [&] {
      // The FILE row without a file cannot be continued with.
      choose.ClickRow(4);
      EXPECT_FALSE(Enabled(window, "btContinue"));
      // Opens the file dialog, which takes the source image from the queue. The FILE row then
      // shows its sectors and size, and Continue comes on.
      choose.DoubleClickSelected();
      EXPECT_EQ(Cell(window, 3, 0), "FILE");
      EXPECT_EQ(Cell(window, 3, 4), "6144");
      EXPECT_EQ(Cell(window, 3, 5), "3145.72 KB");
      EXPECT_TRUE(Enabled(window, "btContinue"));
      Click(window, "btContinue");
    });
  };
  user.steps["fmSelectTarget"] = [&](Window& window) {
    EXPECT_EQ(WindowText(window.Handle()), "TARGET Device Selection - Velkorandimastrix 1.01    ");
    EXPECT_EQ(Text(window, "Label2"), "Please select TARGET");
    ExpectPlaces(window, kSelectionPlaces);
    auto& target = static_cast<DriveSelectionWindow&>(window);
    // An image file as the source: every drive is offered, the FILE row is
    // the first choice and Continue waits for a name.
    ASSERT_EQ(target.RowCount(), 4);
    EXPECT_EQ(target.SelectedPosition(), 4);
    EXPECT_FALSE(Enabled(window, "btContinue"));
    Later(window, [&] {
      target.DoubleClickSelected();
      // The target does not exist yet, so the row shows its path but no sector count, and a single
      // blank for the size.
      EXPECT_EQ(Row(window, 3), (std::vector<std::string>{"FILE", compressed, "", "", "", " "}));
      EXPECT_TRUE(Enabled(window, "btContinue"));
      EXPECT_FALSE(::GetFileAttributesA(compressed.c_str()) != INVALID_FILE_ATTRIBUTES) << "the name is only checked";
      Click(window, "btContinue");
    });
  };
  user.steps["TFmMain ready"] = [&](Window& window) {
    auto& main = static_cast<TFmMain&>(window);
    EXPECT_EQ(ClientSize(window).cx, 778);
    EXPECT_EQ(ClientSize(window).cy, 497);
    EXPECT_EQ(WindowText(window.Handle()), "Velkorandimastrix 1.01    ");
    ExpectPlaces(window, kMainPlaces);
    // The two links keep their right edge, 10 from the panel's.
    for (const char* link : {"lbAbout", "lbCopyright"}) EXPECT_EQ(PlaceOf(window.Control(link)).right, 768) << link;
    EXPECT_EQ(Text(window, "Label1"), "SOURCE:");
    EXPECT_EQ(Text(window, "Label2"), "TARGET:");
    EXPECT_EQ(Text(window, "lbAbout"), "About");
    EXPECT_EQ(Text(window, "GroupBox2"), "Current task progress");
    EXPECT_EQ(Text(window, "btRunBenchmarks"), "START");
    EXPECT_EQ(Text(window, "btStop"), "Stop");
    // The expected text is taken from the session, so the label and the first status panel are
    // held to the same source.
    const std::string sourceText = main.Session().SourceText();
    EXPECT_EQ(Text(window, "lbSourceDiskName"), sourceText);
    EXPECT_EQ(Text(window, "lbTargetdiskname"), "[FILE] " + compressed);
    EXPECT_EQ(main.StatusPanelText(0), sourceText);
    EXPECT_NE(main.StatusPanelText(1).find(">>>"), std::string::npos);
    EXPECT_EQ(main.StatusPanelText(2), "[FILE] " + compressed);
    EXPECT_TRUE(FontOf(window.Control("lbSourceDiskName")).bold);
    EXPECT_TRUE(FontOf(window.Control("lbCopyright")).bold);
    EXPECT_TRUE(FontOf(window.Control("lbAbout")).underline);
    for (const char* large : {"lbCurrentPercent", "lbCurrentPosition", "lbSpeed"}) {
      EXPECT_EQ(FontOf(window.Control(large)).face, "Tahoma") << large;
      // The same reckoning gives 16 points: 16 * 96 / 72 = 21.33, rounded to 21.
      EXPECT_EQ(FontOf(window.Control(large)).height, -21) << large;
    }
    EXPECT_TRUE(::GetWindowLongW(window.Control("btRunBenchmarks"), GWL_STYLE) & BS_DEFPUSHBUTTON);
    EXPECT_TRUE(Enabled(window, "btRunBenchmarks"));
    EXPECT_FALSE(Enabled(window, "btStop"));
    // About, then START.
    Later(window, [&window] {
      ::SendMessageW(window.Handle(), kLinkMouse, static_cast<WPARAM>(Window::LinkEvent::LeftUp),
                     reinterpret_cast<LPARAM>(window.Control("lbAbout")));
      // SendMessageW returns only when the window has dealt with the link, so the click on START
      // is posted after that.
      Click(window, "btRunBenchmarks");
    });
  };
  user.steps["TfmAbout"] = [&](Window& about) {
    EXPECT_EQ(ClientSize(about).cx, 450);
    EXPECT_EQ(ClientSize(about).cy, 243);
    EXPECT_EQ(WindowText(about.Handle()), "About");
    ExpectPlaces(about, kAboutPlaces);
    EXPECT_EQ(Text(about, "Memo1"), Narrow(WithCarriageReturns(Wide(AboutText()))));
    Later(about, [&about] { Click(about, "btClose"); });
  };
  // Declared outside the step because it is read after the program has ended. The second run's
  // finish overwrites it, so it is checked before that run starts.
  std::vector<std::string> firstLog;
  user.steps["copy finished"] = [&](Window& window) {
    auto& main = static_cast<TFmMain&>(window);
    // Both runs pass through this step, so the way back has to complete as well.
    EXPECT_EQ(main.LastOutcome(), StartOutcome::Completed);
    firstLog = main.LogLines();
    EXPECT_TRUE(Enabled(window, "btRunBenchmarks"));
    EXPECT_FALSE(Enabled(window, "btStop"));
    // What the log shows, the memo shows, line by line.
    std::string shown;
    // An edit control separates lines with a carriage return and a line feed; the last line has
    // none after it.
    for (const std::string& line : main.LogLines()) shown += (shown.empty() ? "" : "\r\n") + line;
    EXPECT_EQ(Text(window, "Log_BenchMark"), shown);
    // Closing the main window ends the message loop, which lets RunProgram return.
    Later(window, [&window] { ::PostMessageW(window.Handle(), WM_CLOSE, 0, 0); });
  };

  EXPECT_EQ(RunProgram(), 0);
  // The whole list is compared, so an extra window, a missing one or a changed order fails the
  // test.
  EXPECT_EQ(user.moments, (std::vector<std::string>{"TfmLicenseAgreement", "FmChoose", "fmSelectTarget",
                                                    "TFmMain ready", "TfmAbout", "copy finished"}));
  // An ASSERT, because the lines below read the first entry.
  ASSERT_GE(user.dialogs.size(), 1u);
  EXPECT_EQ(user.dialogs[0].caption, "Important");
  EXPECT_EQ(user.dialogs[0].title, "First version of this program");
  EXPECT_EQ(user.dialogs[0].icon, kIconWarning);
  EXPECT_EQ(user.dialogs[0].buttons, kButtonOk);
  EXPECT_EQ(user.dialogs.size(), 1u) << "an image target is not confirmed";
  std::vector<std::string> texts;
  for (const std::string& line : firstLog) texts.push_back(WithoutTimestamp(line));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Locking device... "), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Copying... "), texts.end());
  // The file lies in the test's folder because SetUp points LOCALAPPDATA there. Both runs share
  // that folder, and the second one shows no agreement.
  EXPECT_EQ(ReadWhole(dir.Path() + "\\Velkora.1.01.agreement"), "1");
  ASSERT_EQ(user.fileRequests.size(), 2u);
  EXPECT_FALSE(user.fileRequests[0].save);
  // The filter offered before a file has been opened. In the second run the dialog must offer 1
  // instead, the one chosen here with the source image.
  EXPECT_EQ(user.fileRequests[0].filterIndex, 3);
  EXPECT_TRUE(user.fileRequests[1].save);
  EXPECT_EQ(user.fileRequests[1].filterIndex, 2);
  EXPECT_EQ(user.fileRequests[1].defaultExtension, "imgc");

  // Back: the compressed image to a raw one. The agreement is not asked
  // again; the source window remembers the image and its row.
  user.moments.clear();
  user.dialogs.clear();
  user.fileRequests.clear();
  // The compressed image is now the source and a new raw file the target, each with its own filter
  // number.
  user.files = {{compressed, 2}, {restored, 1}};
  user.steps.erase("TFmMain ready");
  // The steps not replaced here stay in force, so "copy finished" also checks and closes this run.
  user.steps["FmChoose"] = [&](Window& window) {
    auto& choose = static_cast<DriveSelectionWindow&>(window);
    EXPECT_EQ(choose.SelectedPosition(), 4) << "the remembered row";
    // The size comes from the image of the first run, before a file is opened in this one. The
    // double-click below then replaces it with the compressed image.
    EXPECT_EQ(Cell(window, 3, 5), "3145.72 KB") << "the remembered image";
    Later(window, [&] {
      choose.DoubleClickSelected();
      Click(window, "btContinue");
    });
  };
  user.steps["fmSelectTarget"] = [&](Window& window) {
    auto& target = static_cast<DriveSelectionWindow&>(window);
    Later(window, [&] {
      target.DoubleClickSelected();
      Click(window, "btContinue");
    });
  };
  user.steps["TFmMain ready"] = [&](Window& window) {
    EXPECT_EQ(Text(window, "lbTargetdiskname"), "[FILE] " + restored);
    Later(window, [&window] { Click(window, "btRunBenchmarks"); });
  };
  EXPECT_EQ(RunProgram(), 0);
  // Neither the agreement nor the About window may appear: the first is already accepted, and this
  // run's step does not click the link.
  EXPECT_EQ(user.moments, (std::vector<std::string>{"FmChoose", "fmSelectTarget", "TFmMain ready", "copy finished"}));
  ASSERT_GE(user.fileRequests.size(), 1u);
  // The open dialog starts where the last file was opened, with its filter.
  EXPECT_EQ(user.fileRequests[0].filterIndex, 1);
  EXPECT_EQ(user.fileRequests[0].directory, FolderOfFile(source));
  // The real proof of the round trip: after compression and restoring, the bytes must equal the
  // source. The source is not empty, so a missing result fails too.
  EXPECT_EQ(ReadWhole(restored), ReadWhole(source));
}

// Escape in the source list ends the program without a choice; nothing is
// remembered.
TEST_F(WindowsUnderWine, EscapeInTheSourceListEndsTheProgram) {
  user.steps["TfmLicenseAgreement"] = [](Window& agreement) {
    Later(agreement, [&agreement] { Click(agreement, "Button1"); });
  };
  user.steps["FmChoose"] = [](Window& window) {
    // Dialog keyboard handling turns the Escape key into a WM_COMMAND with IDCANCEL. Sending that
    // message gives the same effect without a real key press.
    Later(window, [&window] {
      ::SetFocus(window.Control("DriveList"));
      ::SendMessageW(window.Handle(), WM_COMMAND, IDCANCEL, 0);
    });
  };
  EXPECT_EQ(RunProgram(), 0);
  // The target window must not be reached.
  EXPECT_EQ(user.moments, (std::vector<std::string>{"TfmLicenseAgreement", "FmChoose"}));
  // ReadWhole gives an empty string for a missing file as well as for an empty one, so either
  // counts as nothing remembered.
  EXPECT_EQ(ReadWhole(dir.Path() + "\\Velkora.sourcedisk.index"), "");
}

}  // namespace
}  // namespace velkora::winui
