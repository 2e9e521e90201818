#pragma once
// What the windows remember between runs, read and written the same way by
// every front end: the source chosen last (its position and, for an image,
// its file), the file dialogs' folder and filter, and the verify choice.
// Each value is one setting (settings_store.h).
#include <cstdint>
#include <optional>
#include <string>

#include "workflow/copy_session.h"

namespace velkora {

inline constexpr char kVerifyKey[] = "verify";
inline constexpr char kSourceIndexKey[] = "sourcedisk.index";
inline constexpr char kSourceFileKey[] = "sourcedisk.filepath";

// The verify box: off unless the user chose it before, so that a plain copy
// stays as it always was.
bool RememberedVerify();
void RememberVerify(bool verify);

// The position the source window selects when it opens, counted from 1 over
// rows rows: the last drive (the row before the FILE row), or the position
// chosen last time while it is still in the list; 0 for an empty list.
int SourcePositionToSelect(int rows);
// A source chosen with Continue.
void RememberSourcePosition(int64_t position);
// The image file chosen as the source last time; empty when none.
std::string RememberedSourceFile();
void RememberSourceFile(const std::string& path);
// Puts the remembered source image in the FILE entry again. One that has
// gone, or no longer describes a copy, leaves the entry as it was.
void ReopenRememberedSourceImage(CopySession& session);

// A file dialog's remembered folder and filter (counted from 1), and
// remembering the new ones once the dialog ends with a file.
struct RememberedDialog {
  const char* folderKey;
  const char* filterKey;
  // The default filter when none is remembered.
  int defaultFilterIndex;

  int FilterIndex() const;
  // Only while the folder exists.
  std::optional<std::string> Folder() const;
  void Remember(const std::string& chosenPath, int filterIndex) const;
};

// The source window's open dialog: all files by default.
inline constexpr RememberedDialog kOpenImageDialog{"opendialog.dir", "opendialog.filterindex", 3};
// The target window's save dialog: a compressed image by default.
inline constexpr RememberedDialog kSaveImageDialog{"savedialog.dir", "savedialog.filterindex", 2};

}  // namespace velkora
