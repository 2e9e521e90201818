// A map is believed only about the pair and the target it describes: a
// target cut short is read again where it lacks bytes, a map of a discard
// target or of another source of the same size pairs with no file, a target
// reached through a link is never written, and one map goes with one copy.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

constexpr size_t kSourceSize = 4 << 20;

class MapTrust : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WritePatternFile(source, kSourceSize)); }

  Finished Copy(const std::string& target, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"copy", "--map", map};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), {source, target});
    return RunVelkora(dir, arguments);
  }

  TempDir dir;
  std::string source = dir.File("source.img");
  std::string map = dir.File("copy.map");
};

// The target lost its end after the map called it copied: what lies past
// its end now is read again, never reported copied over missing bytes.
TEST_F(MapTrust, ATargetCutShortSinceIsReadAgainWhereItLacksBytes) {
  const std::string target = dir.File("target.img");
  ASSERT_EQ(Copy(target).status, 0);
  std::filesystem::resize_file(target, 1 << 20);
  const Finished again = Copy(target);
  EXPECT_EQ(again.status, 0) << again.errors << again.output;
  EXPECT_NE(again.output.find("The target holds " + FormatThousands(1 << 20) +
                              " bytes: " + FormatThousands(kSourceSize - (1 << 20)) +
                              " bytes that the map calls done lie past its end and are read again"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(source));
}

// A read test to the discard target, or a copy to standard output, keeps
// nothing: its map names that target and pairs with no image file.
TEST_F(MapTrust, AMapOfATargetThatKeepsNothingPairsWithNoFile) {
  for (const std::string& first : {dir.File("null.img"), std::string("-")}) {
    std::filesystem::remove(map);
    ASSERT_EQ(Copy(first).status, 0) << first;
    const std::string ghost = dir.File("ghost.img");
    WriteFileBytes(ghost, {});
    const Finished again = Copy(ghost);
    EXPECT_EQ(again.status, 1) << first << again.output;
    EXPECT_NE(again.errors.find("belongs to another target"), std::string::npos) << again.errors;
    EXPECT_EQ(std::filesystem::file_size(ghost), 0u);
  }
}

// Another image file of the same size is another target: a map goes on
// only with the image it was written for.
TEST_F(MapTrust, AnotherTargetOfTheSameSizeDoesNotGoOnWithTheMap) {
  const std::string target = dir.File("target.img");
  ASSERT_EQ(Copy(target).status, 0);
  const std::string other = dir.File("other.img");
  WriteFileBytes(other, std::vector<uint8_t>(kSourceSize, 0));
  const Finished wrong = Copy(other, {"--verify"});
  EXPECT_EQ(wrong.status, 1) << wrong.output;
  EXPECT_NE(wrong.errors.find("belongs to another target"), std::string::npos) << wrong.errors;
  EXPECT_EQ(ReadFileBytes(other), std::vector<uint8_t>(kSourceSize, 0));
}

// Another image of the same size is another source, and so is the same
// image under another name.
TEST_F(MapTrust, AnotherSourceOfTheSameSizeDoesNotGoOnWithTheMap) {
  const std::string target = dir.File("target.img");
  ASSERT_EQ(Copy(target).status, 0);
  std::filesystem::resize_file(target, 1 << 20);
  std::vector<uint8_t> other = ReadFileBytes(source);
  other[kSourceSize - 1] ^= 0xFF;  // differs in its last mebibyte only
  WriteFileBytes(dir.File("other.img"), other);
  const std::vector<uint8_t> kept = ReadFileBytes(target);
  for (const std::string& otherSource : {dir.File("other.img"), dir.File("renamed.img")}) {
    if (otherSource == dir.File("renamed.img")) std::filesystem::copy_file(source, otherSource);
    const Finished mixed = RunVelkora(dir, {"copy", "--map", map, otherSource, target});
    EXPECT_EQ(mixed.status, 1) << otherSource << mixed.output;
    EXPECT_NE(mixed.errors.find("belongs to another source"), std::string::npos) << mixed.errors;
    EXPECT_EQ(ReadFileBytes(target), kept);
  }
}

// The target a map goes on with is opened once, never through a link on
// its path: root would otherwise write wherever a user's link pointed.
TEST_F(MapTrust, ATargetReachedThroughALinkIsNeverWritten) {
  const std::string real = dir.File("real.img");
  ASSERT_EQ(Copy(real).status, 0);
  std::filesystem::resize_file(real, 1 << 20);
  const std::vector<uint8_t> kept = ReadFileBytes(real);
  std::filesystem::create_directory(dir.File("folder"));
  std::filesystem::rename(real, dir.File("folder/real.img"));
  std::filesystem::create_directory_symlink(dir.File("folder"), dir.File("linked"));
  std::filesystem::create_symlink(dir.File("folder/real.img"), dir.File("link.img"));
  for (const std::string& target : {dir.File("link.img"), dir.File("linked/real.img")}) {
    const Finished run = Copy(target);
    EXPECT_EQ(run.status, 1) << target << run.output;
    EXPECT_NE(run.errors.find("reached through a symbolic link"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFileBytes(dir.File("folder/real.img")), kept);
  }
}

// While one copy holds the map, a second one is refused and changes nothing.
TEST_F(MapTrust, OneMapGoesWithOneCopyAtATime) {
  const std::string target = dir.File("target.img");
  ASSERT_EQ(Copy(target).status, 0);
  std::filesystem::resize_file(target, 1 << 20);
  const std::string before = FileText(map);
  const int held = ::open(map.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Finished second = Copy(target);
  ::close(held);
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.errors.find("is in use by another copy"), std::string::npos) << second.errors;
  EXPECT_EQ(FileText(map), before);
  EXPECT_EQ(std::filesystem::file_size(target), 1u << 20);
}

// A copy killed while it saved its map left the new map's file beside it:
// the next run on that map removes it, and nothing else.
TEST_F(MapTrust, WhatASaveCutShortLeftIsRemovedByTheNextRun) {
  const std::string target = dir.File("target.img");
  ASSERT_EQ(Copy(target).status, 0);
  const std::string leftover = dir.File(".copy.map.velkora-new-a1b2c3");
  const std::string others = dir.File(".other.map.velkora-new-a1b2c3");
  WriteFileBytes(leftover, std::vector<uint8_t>(4096, 'x'));
  WriteFileBytes(others, std::vector<uint8_t>(4096, 'x'));
  const Finished again = Copy(target);
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(others));
  // Nothing was left to read: no speed is still a speed.
  EXPECT_NE(std::find(again.logLines.begin(), again.logLines.end(), "Average speed: 0.0 MB/s"), again.logLines.end())
      << again.output;
}

}  // namespace
}  // namespace velkora::testing
