/*
 * Keeps each setting in a small file of its own: a key becomes a path, and reads and writes go
 * through that path. An unknown configuration folder makes an empty path, which the file functions
 * take as nothing to do. Failures are not reported to the caller: a read gives empty text and a
 * write returns nothing. The integer and folder readers give no value instead, so that callers can
 * apply their own defaults.
 */
#include "workflow/settings_store.h"

#include <charconv>

#include "common/product.h"
#include "platform/desktop.h"
#include "platform/paths.h"

namespace velkora {

std::string LocalAppDataFolder() {
#if defined(_WIN32)
  // The current user's local application-data folder, as the shell names it
  // for the process, without a trailing backslash.
  std::string folder = platform::EnvironmentValue("LOCALAPPDATA").value_or(std::string());
  // "C:\Users\" loses its last backslash, but "C:\" keeps it, because the character before it is a
  // colon.
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') && folder[folder.size() - 2] != ':')
    folder.pop_back();
  return folder;
#else
  // The XDG rule: a relative $XDG_CONFIG_HOME is invalid and ignored.
  if (auto config = platform::EnvironmentValue("XDG_CONFIG_HOME"); config && !config->empty() && (*config)[0] == '/')
    return *config;
  if (auto home = platform::EnvironmentValue("HOME"); home && !home->empty()) return *home + "/.config";
  return {};
#endif
}

std::string SettingFileName(const std::string& key) {
  const std::string folder = LocalAppDataFolder();
  if (folder.empty()) return {};
  return folder + (platform::kBackslashSeparatesFolders ? "\\Velkora." : "/Velkora.") + key;
}

std::string ReadSettingFile(const std::string& fileName) {
  if (fileName.empty()) return {};
  return platform::ReadSmallFile(fileName).value_or(std::string());
}

// The write is tried first; only when it fails are the folders made and the write tried once more.
void WriteSettingFile(const std::string& fileName, const std::string& value) {
  if (fileName.empty()) return;
  // A fresh account may have no configuration folder yet.
  if (platform::ReplaceSmallFile(fileName, value) != 0 && platform::MakeFolders(FolderOfFile(fileName)) == 0)
    platform::ReplaceSmallFile(fileName, value);
}

std::string ReadSetting(const std::string& key) { return ReadSettingFile(SettingFileName(key)); }

void WriteSetting(const std::string& key, const std::string& value) { WriteSettingFile(SettingFileName(key), value); }

std::optional<int32_t> ParseSettingInteger(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  if (text[start] == '+') ++start;  // from_chars takes "-" but not "+"
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + start, end, value);
  // Both checks are needed: "3000000000" does not fit 32 bits and sets the error, while "12x"
  // parses as 12 but stops before the end.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<int32_t> ReadIntegerSetting(const std::string& key) { return ParseSettingInteger(ReadSetting(key)); }

std::optional<std::string> ReadFolderSetting(const std::string& key) {
  std::string folder = ReadSetting(key);
  if (!platform::FolderExists(folder)) return std::nullopt;
  return folder;
}

std::string FolderOfFile(const std::string& path) {
  const size_t slash = path.find_last_of(platform::kFolderSeparators);
  if (slash == std::string::npos) return {};
  // A root keeps its separator: "/", "C:\\", "C:".
  const bool root =
      slash == 0 || path[slash] == ':' || (platform::kBackslashSeparatesFolders && path[slash - 1] == ':');
  // "/a/b.img" gives "/a" and "/b.img" gives "/"; without its separator the root would become an
  // empty name.
  return path.substr(0, root ? slash + 1 : slash);
}

// With the version in the key, another version looks for a different file, so an acceptance stored
// by this one does not count there.
std::string AgreementKey() { return std::string(kProductVersion) + ".agreement"; }

bool AgreementAcceptedBefore() { return ReadSetting(AgreementKey()) == "1"; }

void StoreAgreementAcceptance() { WriteSetting(AgreementKey(), "1"); }

}  // namespace velkora
