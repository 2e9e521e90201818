/*
 * Builds the program's titles, message boxes, licence and About text as plain strings, and keeps
 * no state between calls. ProductLine feeds the titles, the banner, the licence and the About
 * text, so they all name the same version. The overwrite question grows from the inside out:
 * AreaLine writes one area, ContentsText gathers the areas under the drive's path, and
 * OverwriteTargetText adds what will not fit or that the size is unknown. Device names are escaped
 * while these pieces are joined, because OverwriteConfirmation puts the finished text in
 * unchanged.
 */
#include "workflow/product_texts.h"

#include "common/copy_log.h"
#include "common/device_text.h"
#include "common/endpoint_table.h"
#include "common/product.h"
#include "platform/desktop.h"

namespace velkora {
namespace {

// Only the letters a to z are raised: the product name is plain ASCII, and a
// locale must not change the banner.
std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Lets DebugRequested accept "--DEBUG" or "--Debug" as well; characters outside A to Z, the dashes
// included, pass through unchanged.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string ProductLine() { return std::string(kProductName) + " " + kProductVersion; }

std::string VersionText(const std::string& program) {
  return program + " (" + kProductName + ") " + kProductVersion + "\n" + kCopyrightNotice + "\n";
}

std::string MainWindowTitle() { return ProductLine() + "    "; }

// The role goes in as given, and the main title's four blanks stay at the end.
std::string SelectionWindowTitle(const std::string& role) { return role + " Device Selection - " + MainWindowTitle(); }

std::string ProgramNameBanner() { return AsciiUpper(ProductLine()) + "    "; }

// The base address must not end in a slash, or the result would hold two before "contact".
std::string ContactPageAddress() { return std::string(kMakerWebAddress) + "/contact"; }

TaskDialogText FirstReleaseNotice() {
  return {"Important", "First version of this program",
          "This is the very first public release of this program. If you encounter a bug, please submit it at " +
              ContactPageAddress() + "\n\nThank you."};
}

// targetText spans several lines and its line breaks are wanted, so nothing is escaped here: the
// names in it must be escaped before the call.
TaskDialogText OverwriteConfirmation(const std::string& targetText) {
  return {"Warning", "All data on the target device will be overwritten",
          "Are you absolutely sure you want to proceed?\n\nData on the following device will be overwritten:\n\n" +
              targetText};
}

std::string UnknownSizeNote() {
  return "The size of the source is not known before its end: all it holds will be written, as far as the drive "
         "goes.";
}

namespace {

// Number 0 marks an area that is the whole drive rather than a partition. A missing file system or
// mount point is said in words, while a missing label is simply left out.
std::string AreaLine(const DriveArea& area) {
  std::string line = area.number == 0 ? "  whole drive" : "  partition " + std::to_string(area.number);
  line += "   " + SizeToText(area.size);
  line +=
      "   " + (area.fsType.empty() ? std::string("no file system recognised") : EscapeControlCharacters(area.fsType));
  if (!area.label.empty()) line += "   label \"" + EscapeControlCharacters(area.label) + "\"";
  if (area.mountPoints.empty()) return line + "   not mounted";
  line += "   mounted on";
  for (const std::string& point : area.mountPoints) line += " " + EscapeControlCharacters(point);
  return line;
}

// The path goes in as it comes, so the caller escapes it; the table type is escaped here and the
// areas' names in AreaLine.
std::string ContentsText(const std::string& path, const DriveOverview& overview) {
  // Tested before the empty list, since a drive that could not be read must not be described as
  // one holding nothing recognisable.
  if (overview.error != 0) return "What " + path + " holds could not be read: " + SystemMessageText(overview.error);
  if (overview.areas.empty()) return path + " holds no partition table and no file system that could be recognised.";
  std::string text = path + (overview.tableType.empty()
                                 ? std::string(" holds:")
                                 : " holds (" + EscapeControlCharacters(overview.tableType) + " partition table):");
  // The line break goes before each area, so the text ends without one and the caller sets the
  // blank line that follows.
  for (const DriveArea& area : overview.areas) text += "\n" + AreaLine(area);
  return text;
}

}  // namespace

std::string OverwriteTargetText(const OverwriteTarget& target) {
  std::string text = EscapeControlCharacters(target.description) + "\n\n" +
                     ContentsText(EscapeControlCharacters(target.path), target.contents);
  // At most one of the two notes appears: for an unknown source size BytesThatWillNotFit returns
  // 0, which leaves the place to UnknownSizeNote.
  if (const int64_t missing = BytesThatWillNotFit(target.sourceBytes, target.targetBytes); missing > 0)
    text += "\n\n" + NotFittingText(missing);
  if (target.sourceBytes == kUnknownSize) text += "\n\n" + UnknownSizeNote();
  return text;
}

int64_t BytesThatWillNotFit(int64_t sourceBytes, int64_t targetBytes) {
  // kUnknownSize is a marker and not a length, so it is sorted out before any subtraction. A
  // source of 1000 bytes on a target of 600 gives 400; equal sizes give 0.
  if (sourceBytes == kUnknownSize || sourceBytes <= targetBytes) return 0;
  return sourceBytes - targetBytes;
}

std::string NotFittingText(int64_t missingBytes) {
  return "The target is smaller than the source: " + FormatThousands(missingBytes) + " bytes will not fit.";
}

std::string IncompleteTargetText(const std::string& targetPath) {
  return targetPath + " is incomplete: it holds only what was copied before the copy ended";
}

TaskDialogText UnreadableImage(const std::string& reason) { return {"Error", "Unable to open file", reason}; }

TaskDialogText UncreatableFile(int errorCode) {
  // The number is made part of a string, which selects the other overload; passing the int itself
  // would call this function again without end.
  return UncreatableFile("File cannot be created. Error code: " + std::to_string(errorCode));
}

TaskDialogText UncreatableFile(const std::string& reason) { return {"Error", "Unable to create file", reason}; }

TaskDialogText UncreatableTarget(const Failure& failure) {
  // A failure without text still tells the user something: code 13 becomes "File cannot be
  // created. Error code: 13". A text is escaped here because UncreatableFile shows its reason
  // unchanged.
  if (failure.text.empty()) return UncreatableFile(failure.code);
  return UncreatableFile(EscapeControlCharacters(failure.text));
}

TaskDialogText UnsavedLog(const std::string& reason) { return {"Error", "Unable to save the log", reason}; }

TaskDialogText TooSmallDevice() {
  return {"Cannot access this device", "",
          "This device cannot be accessed because it is smaller than 1 sector (512 bytes).  "};
}

TaskDialogText NoDiskTool() {
  return {"Disk tool", "No disk tool is installed",
          "Install GNOME Disks (gnome-disks), KDE Partition Manager (partitionmanager) or GParted (gparted) to "
          "manage the disks."};
}

TaskDialogText NotMountedAgain(const std::vector<std::string>& failures) {
  // The break ending this line and the one before each failure together leave a blank line above
  // the list. The failures are put in as given, without escaping.
  std::string body = "The copy has ended, but these file systems are not mounted where they were:\n";
  for (const std::string& failure : failures) body += "\n" + failure;
  return {"Warning", "Some file systems could not be mounted again", body};
}

TaskDialogText UnsupportedSystem() { return {"Error", "", "Only Linux is supported"}; }

// The first line carries the version, so the text differs from version to version even where the
// terms stay the same.
std::string AgreementText() {
  return ProductLine() + " licence\n\n" + kCopyrightNotice +
         "\n\n"
         "You may use, copy and pass on this program, free of charge, for any purpose.\n\n"
         "WHAT THIS PROGRAM DOES: it copies storage sector by sector. When the target of a copy is a drive, "
         "the program OVERWRITES THE WHOLE DRIVE, from its first sector to its last: every partition, file "
         "system and file on it is destroyed and cannot be recovered. Check the target twice before you "
         "press START.\n\n"
         "NO WARRANTY: the program is provided \"as is\", without warranty of any kind, express or implied, "
         "including but not limited to the warranties of merchantability, fitness for a particular purpose "
         "and non-infringement. In no event shall the authors or copyright holders be liable for any claim, "
         "damages, loss of data or other liability arising from, out of or in connection with the program or "
         "its use.\n\n"
         "Press Agree to accept these terms and go on, or Disagree to end the program.";
}

std::string AboutText() {
  return ProductLine() + "\n\n\n" + kCopyrightNotice +
         "\n\n"
         "Compression module: the LZO1X block codec of " +
         kProductName +
         ", written for this project.\n"
         "The LZO1X compression format is by Markus F. X. J. Oberhumer.\n"
         "The LZO1X compression algorithm is by Markus F. X. J. Oberhumer.\n";
}

bool DebugRequested(const std::vector<std::string>& arguments) {
  // The list must start after the program's own name, as only its first entry is looked at:
  // "--debug" in second place has no effect. The test for an empty list comes first because
  // arguments[0] needs an entry.
  return !arguments.empty() && AsciiLower(arguments[0]) == "--debug";
}

// Every Windows that can start the program is of the NT family.
bool SystemSupported() {
  // The name must match exactly, capitals included; an empty or other name counts as unsupported.
  const std::string system = platform::OperatingSystemName();
  return system == "Linux" || system == "Windows";
}

}  // namespace velkora
