// The settings files: what reads back, what is refused, and what a write
// leaves on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.h"
#include "workflow/remembered_choices.h"
#include "workflow/settings_store.h"

namespace velkora::testing {
namespace {

// Each test gets a fresh folder as XDG_CONFIG_HOME, so settings written through the store land in
// dir. The member dir is built before the constructor body reads its path, and the destructor
// unsets the variable before dir goes, also when a test has pointed it elsewhere.
class SettingsStore : public ::testing::Test {
 protected:
  SettingsStore() { ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1); }
  ~SettingsStore() override { ::unsetenv("XDG_CONFIG_HOME"); }
  TempDir dir;
};

TEST_F(SettingsStore, IntegersAreTakenOnlyWhenTheWholeTextIsOne) {
  // Blanks and a sign may lead, but whatever follows the digits refuses the text, even a single
  // blank or line break. 2147483647 is the largest int32_t; one more is refused, not wrapped.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {{"7", 7},
                                                                             {"  42", 42},
                                                                             {"-3", -3},
                                                                             {"+5", 5},
                                                                             {"2147483647", 2147483647},
                                                                             {"", std::nullopt},
                                                                             {"1\n", std::nullopt},
                                                                             {"1 ", std::nullopt},
                                                                             {"x", std::nullopt},
                                                                             {"2147483648", std::nullopt},
                                                                             {"0x10", std::nullopt},
                                                                             {" ", std::nullopt},
                                                                             {"1.5", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseSettingInteger(text), value) << '"' << text << '"';
}

TEST_F(SettingsStore, FilesAreNamedAfterTheKeyAndReadWhole) {
  const std::string value(300, 'a');  // more than two blocks of 128 bytes
  WriteSetting("opendialog.dir", value);
  EXPECT_EQ(SettingFileName("opendialog.dir"), dir.File("Velkora.opendialog.dir"));
  EXPECT_EQ(ReadSetting("opendialog.dir"), value);
  // An empty value and a key never written both read as "", so a caller of ReadSetting cannot tell
  // them apart.
  WriteSetting("opendialog.dir", "");
  EXPECT_EQ(ReadSetting("opendialog.dir"), "");
  EXPECT_EQ(ReadSetting("never.written"), "");
}

TEST_F(SettingsStore, TheAgreementIsExactlyOneByte) {
  EXPECT_FALSE(AgreementAcceptedBefore());
  StoreAgreementAcceptance();
  // The file holds the character '1' and no line break; one byte more would fail this comparison.
  EXPECT_EQ(ReadFileBytes(dir.File("Velkora.1.01.agreement")), std::vector<uint8_t>{'1'});
  EXPECT_TRUE(AgreementAcceptedBefore());
}

TEST_F(SettingsStore, WhatIsNotAPlainSmallFileReadsEmptyWithoutWaiting) {
  // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(dir.File("Velkora.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("Velkora.folder").c_str(), 0700), 0);
  // A mebibyte of digits: reading just the first part would return text, so the empty result shows
  // that a file too large is refused rather than cut.
  WriteFileBytes(dir.File("Velkora.huge"), std::vector<uint8_t>(1 << 20, '1'));
  for (const char* key : {"fifo", "folder", "huge"}) EXPECT_EQ(ReadSetting(key), "") << key;
}

TEST_F(SettingsStore, AWriteNeverFollowsALinkNorWritesIntoAnythingButARegularFile) {
  WriteFileBytes(dir.File("victim.txt"), {'v'});
  ASSERT_EQ(::symlink(dir.File("victim.txt").c_str(), dir.File("Velkora.1.01.agreement").c_str()), 0);
  // Opening this link with O_CREAT would create missing.txt at its far end, which is why the test
  // checks below that the file does not exist.
  ASSERT_EQ(::symlink(dir.File("missing.txt").c_str(), dir.File("Velkora.dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("Velkora.fifo").c_str(), 0600), 0);
  StoreAgreementAcceptance();
  WriteSetting("dangling", "1");
  WriteSetting("fifo", "1");
  EXPECT_EQ(ReadFileBytes(dir.File("victim.txt")), std::vector<uint8_t>{'v'});
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.txt")));
  struct stat st {};
  // lstat looks at the link itself where stat would follow it. Both links must still be links: a
  // write that replaced them with a regular file would spare the victim and still fail here.
  for (const char* name : {"Velkora.1.01.agreement", "Velkora.dangling"}) {
    ASSERT_EQ(::lstat(dir.File(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  ASSERT_EQ(::lstat(dir.File("Velkora.fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SettingsStore, AValueIsReplacedWholeByAPrivateFileAndNothingElseIsLeft) {
  // The old value is longer than the new one: "3" written over "12" without truncating would read
  // back as "32". The old file is also given mode 0644, so the 0600 found later cannot be
  // inherited from it.
  WriteFileBytes(dir.File("Velkora.sourcedisk.index"), {'1', '2'});
  ::chmod(dir.File("Velkora.sourcedisk.index").c_str(), 0644);
  WriteSetting("sourcedisk.index", "3");
  EXPECT_EQ(ReadSetting("sourcedisk.index"), "3");
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("Velkora.sourcedisk.index").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  // Comparing the whole folder listing catches a temporary file left beside the setting.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Velkora.sourcedisk.index"});
}

// Neither new nor config exists at first, so the write has to create the parent as well; the mode
// is checked on the inner folder.
TEST_F(SettingsStore, AMissingConfigurationFolderIsMadePrivate) {
  ::setenv("XDG_CONFIG_HOME", dir.File("new/config").c_str(), 1);
  WriteSetting("sourcedisk.index", "2");
  EXPECT_EQ(ReadSetting("sourcedisk.index"), "2");
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("new/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsStore, AnUnwritableFolderDropsWritesAndReadsEmpty) {
  // A regular file stands where the folder should be. Unlike missing permissions, this stops root
  // too, so the test gives the same result whoever runs it.
  WriteFileBytes(dir.File("file"), {});
  ::setenv("XDG_CONFIG_HOME", dir.File("file").c_str(), 1);
  WriteSetting("sourcedisk.index", "1");
  EXPECT_EQ(ReadSetting("sourcedisk.index"), "");
  ::setenv("XDG_CONFIG_HOME", "relative/folder", 1);  // not a valid XDG folder: $HOME/.config instead
  // Building a std::string from a null pointer is undefined, hence the test of getenv first;
  // without HOME the fallback is not checked.
  const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  if (!home.empty()) {
    EXPECT_EQ(LocalAppDataFolder(), home + "/.config");
  }
}

TEST_F(SettingsStore, FoldersCountOnlyWhileTheyExist) {
  WriteSetting("savedialog.dir", dir.Path());
  EXPECT_EQ(ReadFolderSetting("savedialog.dir"), dir.Path());
  // The folder "gone" was never made: the setting is stored as given, and it is the read that
  // drops it.
  WriteSetting("savedialog.dir", dir.File("gone"));
  EXPECT_EQ(ReadFolderSetting("savedialog.dir"), std::nullopt);
  // A file directly under the root keeps "/" as its folder, and a bare name has none.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"/a/b/c.img", "/a/b"}, {"/c.img", "/"}, {"c.img", ""}};
  for (const auto& [file, folder] : folders) EXPECT_EQ(FolderOfFile(file), folder) << file;
}

// The last drive (the row before FILE) unless the position chosen last time
// is still in the list.
TEST_F(SettingsStore, TheSourceWindowSelectsTheRememberedPositionWhileItIsListed) {
  struct Case {
    int rows;
    const char* remembered;  // nullptr: never chosen
    int selected;
  };
  // rows counts the FILE row too. With 3 rows the fallback is 2, the last drive; with 1 row FILE
  // is all there is, so 1; with none it is 0. Of the remembered texts, "4" and "0" are out of
  // range and "1\n" is no integer, so they fall back, while " 1" parses and selects 1.
  const Case cases[] = {{0, nullptr, 0}, {0, "1", 0}, {1, nullptr, 1}, {3, nullptr, 2}, {3, "3", 3},
                        {3, " 1", 1},    {3, "4", 2}, {3, "0", 2},     {3, "-1", 2},    {3, "1\n", 2}};
  for (const Case& c : cases) {
    if (c.remembered) WriteSetting(kSourceIndexKey, c.remembered);
    EXPECT_EQ(SourcePositionToSelect(c.rows), c.selected) << c.rows << " rows, " << (c.remembered ? c.remembered : "-");
    // Clears the value for the next case, since one with nullptr must find nothing stored.
    // Removing a file that is not there is no error.
    std::filesystem::remove(SettingFileName(kSourceIndexKey));
  }
  // Reading back by the literal name ties kSourceIndexKey to the file name users already have on
  // disk.
  RememberSourcePosition(2);
  EXPECT_EQ(ReadSetting("sourcedisk.index"), "2");
}

// Each dialog keeps its own folder and filter; a filter never chosen is the
// dialog's default.
TEST_F(SettingsStore, TheDialogsRememberTheirOwnFolderAndFilter) {
  EXPECT_EQ(kOpenImageDialog.FilterIndex(), 3);
  EXPECT_EQ(kSaveImageDialog.FilterIndex(), 2);
  // Remember keeps the folder of the file, not its path. disk.img need not exist, but its folder
  // must, or Folder() would give nothing.
  kOpenImageDialog.Remember(dir.File("disk.img"), 1);
  EXPECT_EQ(ReadSetting("opendialog.dir"), dir.Path());
  EXPECT_EQ(ReadSetting("opendialog.filterindex"), "1");
  EXPECT_EQ(kOpenImageDialog.Folder(), dir.Path());
  EXPECT_EQ(kOpenImageDialog.FilterIndex(), 1);
  // The save dialog still has no folder and its default filter, which shows that the two dialogs
  // do not share keys.
  EXPECT_EQ(kSaveImageDialog.Folder(), std::nullopt);
  EXPECT_EQ(kSaveImageDialog.FilterIndex(), 2);
  EXPECT_FALSE(RememberedVerify());
  RememberVerify(true);
  EXPECT_EQ(ReadSetting("verify"), "1");
  EXPECT_TRUE(RememberedVerify());
}

}  // namespace
}  // namespace velkora::testing
