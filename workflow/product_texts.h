#pragma once
// The words the program says to its user outside the copy log, kept in one
// place for every front end: titles, the maker's notice and addresses, the
// questions before a copy, the agreement and the About text.
#include <cstdint>
#include <string>
#include <vector>

#include "common/drive_overview.h"
#include "common/result.h"

namespace velkora {

inline constexpr char kCopyrightNotice[] = "Copyright \u00a9 2026 The Velkorandimastrix developers";
inline constexpr char kMakerWebAddress[] = "https://www.velkorandimastrix.org";

// "Velkorandimastrix 1.01".
std::string ProductLine();
// What PROGRAM --version prints, as programs on Linux print it: "velkora
// (Velkorandimastrix) 1.01", then the copyright notice.
std::string VersionText(const std::string& program);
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
// Asked before a drive target is overwritten; the target's text is
// OverwriteTargetText's.
TaskDialogText OverwriteConfirmation(const std::string& targetText);
// Told before a drive is overwritten by a source whose size shows only at its end.
std::string UnknownSizeNote();

// What is about to be overwritten, for the last look before it is.
struct OverwriteTarget {
  std::string description;  // the drive as the main window and the log name it
  std::string path;         // its node
  DriveOverview contents;   // what it holds now
  int64_t sourceBytes = 0;  // kUnknownSize while the source's size shows only at its end
  int64_t targetBytes = 0;
};
// The target as the question before it is overwritten shows it, in the
// windows and on the terminal alike: its description, then its path and
// what it holds (each partition with its size, file system, label and mount
// points), then how many bytes of the source will not fit, or that the
// source's size is not known. Names in it are shown escaped: a label cannot
// forge a line of the question or steer a terminal.
std::string OverwriteTargetText(const OverwriteTarget& target);
// The bytes of a source that a target of that size cannot take: 0 when it
// fits or when the source's size is not known.
int64_t BytesThatWillNotFit(int64_t sourceBytes, int64_t targetBytes);
// "The target is smaller than the source: N bytes will not fit."
std::string NotFittingText(int64_t missingBytes);
// A target that a cancelled or terminated copy left holding part of the
// source, named by its path.
std::string IncompleteTargetText(const std::string& targetPath);
// A file picked as the source that cannot be read as an image, and why.
TaskDialogText UnreadableImage(const std::string& reason);
// A name picked as the target that cannot be created.
TaskDialogText UncreatableFile(int errorCode);
TaskDialogText UncreatableFile(const std::string& reason);
// The target window's refusal of a name: the system's code when that is all
// there is, else the reason with the names in it escaped.
TaskDialogText UncreatableTarget(const Failure& failure);
// The log could not be written under the name chosen; the reason names it.
TaskDialogText UnsavedLog(const std::string& reason);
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
