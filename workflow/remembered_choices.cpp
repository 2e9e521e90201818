/*
 * Turns the windows' last choices into settings and back; no value is held in memory between
 * calls. What is read back may be absent or out of date, so the fallback is chosen here, as it is
 * read. The source's position and its image file are separate settings, written by separate calls.
 */
#include "workflow/remembered_choices.h"

#include "workflow/settings_store.h"

namespace velkora {

bool RememberedVerify() { return ReadSetting(kVerifyKey) == "1"; }

void RememberVerify(bool verify) { WriteSetting(kVerifyKey, verify ? "1" : "0"); }

int SourcePositionToSelect(int rows) {
  if (rows <= 0) return 0;
  if (auto remembered = ReadIntegerSetting(kSourceIndexKey); remembered && *remembered >= 1 && *remembered <= rows)
    return *remembered;
  // With 4 rows, a remembered 5 is out of range and gives 3, the drive above the FILE row; a lone
  // row gives 1.
  return rows > 1 ? rows - 1 : rows;
}

void RememberSourcePosition(int64_t position) { WriteSetting(kSourceIndexKey, std::to_string(position)); }

std::string RememberedSourceFile() { return ReadSetting(kSourceFileKey); }

void RememberSourceFile(const std::string& path) { WriteSetting(kSourceFileKey, path); }

void ReopenRememberedSourceImage(CopySession& session) {
  const std::string remembered = RememberedSourceFile();
  if (!remembered.empty()) (void)session.OpenSourceImage(remembered);
}

int RememberedDialog::FilterIndex() const { return ReadIntegerSetting(filterKey).value_or(defaultFilterIndex); }

std::optional<std::string> RememberedDialog::Folder() const { return ReadFolderSetting(folderKey); }

void RememberedDialog::Remember(const std::string& chosenPath, int filterIndex) const {
  WriteSetting(filterKey, std::to_string(filterIndex));
  WriteSetting(folderKey, FolderOfFile(chosenPath));
}

}  // namespace velkora
