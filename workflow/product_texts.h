#pragma once
// The words the program says to its user outside the copy log, kept in one
// place for every front end: titles, the maker's notice and addresses, the
// questions before a copy, the agreement and the About text.
#include <string>
#include <vector>

namespace velkora {

inline constexpr char kCopyrightNotice[] = "Copyright \u00a9 2026 The Velkorandimastrix developers";
inline constexpr char kMakerWebAddress[] = "https://www.velkorandimastrix.org";

// "Velkorandimastrix 1.01".
std::string ProductLine();
// The window titles: the product line and four blanks; the selection windows
// put "SOURCE" or "TARGET" in front.
std::string MainWindowTitle();
std::string SelectionWindowTitle(const std::string& role);
// The product line in capitals and four blanks, for the selection windows.
std::string ProgramNameBanner();

// The address of the maker's contact page, for bug reports.
std::string ContactPageAddress();

struct TaskDialogText {
  std::string caption;
  std::string title;
  std::string body;
};

// Shown at every start.
TaskDialogText FirstReleaseNotice();
// Asked before a drive target is overwritten.
TaskDialogText OverwriteConfirmation(const std::string& targetText);
// Told before a drive is overwritten by a source whose size shows only at its end.
std::string UnknownSizeNote();
// A target that a cancelled or terminated copy left holding part of the
// source, named by its path.
std::string IncompleteTargetText(const std::string& targetPath);
// A file picked as the source that cannot be read as an image, and why.
TaskDialogText UnreadableImage(const std::string& reason);
// A name picked as the target that cannot be created.
TaskDialogText UncreatableFile(int errorCode);
TaskDialogText UncreatableFile(const std::string& reason);
// The log could not be written under the name chosen, for the reason given.
TaskDialogText UnsavedLog(const std::string& path, const std::string& reason);
// Continue on an entry smaller than one sector.
TaskDialogText TooSmallDevice();
// "Open Disk Management Console" when no disk tool is installed.
TaskDialogText NoDiskTool();
// After a copy, the file systems that could not be mounted again, one line each.
TaskDialogText NotMountedAgain(const std::vector<std::string>& failures);
// The start-up check on a system this program was not made for.
TaskDialogText UnsupportedSystem();

// The licence the user accepts at the first start of each version.
std::string AgreementText();
// The About window's text, lines joined by "\n".
std::string AboutText();

// "--debug" as the first argument, in any case, asks for the extra log lines.
bool DebugRequested(const std::vector<std::string>& arguments);
// Whether the system is one this program runs on.
bool SystemSupported();

}  // namespace velkora
