#pragma once
// The only state kept between runs: one small file per value, named
// "Velkora." and a key, in the user's configuration folder. Nothing is
// cached: each value is read when it is needed and written when it is chosen.
#include <cstdint>
#include <optional>
#include <string>

namespace velkora {

// $XDG_CONFIG_HOME, else $HOME/.config (on Windows the user's local
// application-data folder, %LOCALAPPDATA%); empty when none is known, and
// then every read is empty and every write is dropped.
std::string LocalAppDataFolder();

// The folder, "/Velkora." (on Windows "\Velkora.") and the key.
std::string SettingFileName(const std::string& key);

// The whole file; empty when it cannot be read.
std::string ReadSettingFile(const std::string& fileName);
// Replaces the file's content. A folder that cannot be written drops the
// value without a word: the program goes on and asks again next time.
void WriteSettingFile(const std::string& fileName, const std::string& value);

std::string ReadSetting(const std::string& key);
void WriteSetting(const std::string& key, const std::string& value);

// A value taken as a signed 32-bit decimal integer only when the whole text
// is one (leading blanks allowed; any other character, a line end included,
// refuses it).
std::optional<int32_t> ParseSettingInteger(const std::string& text);
std::optional<int32_t> ReadIntegerSetting(const std::string& key);
// A remembered folder, only while it exists.
std::optional<std::string> ReadFolderSetting(const std::string& key);

// The folder of a chosen file: up to its last folder separator, the root
// keeping it.
std::string FolderOfFile(const std::string& path);

// The key that records the acceptance of this version's agreement.
std::string AgreementKey();
bool AgreementAcceptedBefore();
void StoreAgreementAcceptance();

}  // namespace velkora
