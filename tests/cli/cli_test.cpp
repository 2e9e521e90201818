// The velkora command as a user runs it: a real process, real files, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

// Alternating runs of random bytes and zeros of uneven lengths.
void WriteMixedImage(const std::string& path, int64_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1 << 20);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  int64_t written = 0;
  for (int region = 0; written < size; ++region) {
    const int64_t length = std::min<int64_t>(size - written, (3 + region % 5) * (int64_t{1} << 20) + 4093 * region);
    const bool random = region % 3 != 1;
    for (int64_t done = 0; done < length;) {
      const int64_t part = std::min<int64_t>(length - done, static_cast<int64_t>(chunk.size() * 8));
      for (uint64_t& word : chunk) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        word = random ? state : 0;
      }
      file.write(reinterpret_cast<const char*>(chunk.data()), part);
      done += part;
    }
    written += length;
  }
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Velkora, CopiesAGibibyteImageByteForByte) {
  TempDir dir;
  WriteMixedImage(dir.File("disk.img"), int64_t{1} << 30);
  const Finished run = RunVelkora(dir, {"copy", dir.File("disk.img"), dir.File("copy.img")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(RunCommand({"cmp", dir.File("disk.img"), dir.File("copy.img")}).ok());
  ASSERT_EQ(run.logLines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(run.logLines.begin(), run.logLines.begin() + 7),
            (std::vector<std::string>{" ", "Velkorandimastrix 1.01; https://www.velkorandimastrix.org", " ",
                                      "Source: [0]  RAW disk.img        [1073.74 MB]",
                                      "Target: [FILE] " + dir.File("copy.img"), "Locking device... ", "Copying... "}));
  EXPECT_TRUE(std::regex_match(run.logLines[7], std::regex(R"(Average speed: \d+\.\d MB/s)"))) << run.logLines[7];
  EXPECT_EQ(run.logLines[8], "Task complete.");
  EXPECT_TRUE(run.errors.empty()) << run.errors;
}

TEST(Velkora, RefusesATargetThatExistsAndLeavesItUntouched) {
  TempDir dir;
  WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(4096, 7));
  WriteFileBytes(dir.File("keep.img"), {'k', 'e', 'e', 'p'});
  const Finished run = RunVelkora(dir, {"copy", dir.File("disk.img"), dir.File("keep.img")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Error opening Target: " + dir.File("keep.img") + ": File exists\n");
  EXPECT_EQ(run.logLines.back(), "Target: [FILE] " + dir.File("keep.img"));
  EXPECT_EQ(ReadFileBytes(dir.File("keep.img")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST(Velkora, ReportsSourcesThatCannotBeCopiedFromWithoutCreatingTheTarget) {
  TempDir dir;
  WriteFileBytes(dir.File("empty.img"), {});
  WriteFileBytes(dir.File("disk.imgc"), std::vector<uint8_t>(8192, 1));
  WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(8192, 1));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir.File("missing.img"), dir.File("t.img")},
       "Error opening Source: " + dir.File("missing.img") + ": No such file or directory\n"},
      {{dir.File("empty.img"), dir.File("t.img")},
       "Error opening Source: Selected file cannot be open; it is either damaged or inaccessible.\n"},
      {{dir.File("disk.imgc"), dir.File("t.img")},
       "Error opening Source: Compressed images (.imgc) are not supported yet\n"},
      {{dir.File("disk.img"), dir.File("t.IMGC")},
       "Error opening Target: Compressed images (.imgc) are not supported yet\n"},
  };
  for (const auto& [paths, message] : cases) {
    const Finished run = RunVelkora(dir, {"copy", paths[0], paths[1]});
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.errors, message);
    EXPECT_FALSE(std::filesystem::exists(paths[1])) << paths[1];
  }
}

TEST(Velkora, AnswersUsageErrorsWithStatusTwoAndTheUsage) {
  TempDir dir;
  // What was wrong comes first, then the usage.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"copy"}, "velkora: SOURCE and TARGET are missing\n"},
      {{"copy", "a.img"}, "velkora: TARGET is missing\n"},
      {{"copy", "a.img", "b.img", "c.img"}, "velkora: one SOURCE and one TARGET expected, not 3 names\n"},
      {{"copy", "--fast", "a.img", "b.img"}, "velkora: unknown option --fast\n"},
      {{"clone", "a.img", "b.img"}, "velkora: unknown command clone\n"},
  };
  for (const auto& [arguments, problem] : cases) {
    const Finished run = RunVelkora(dir, arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(run.errors.substr(0, problem.size()), problem);
    EXPECT_EQ(run.errors.find("Usage:"), problem.size()) << run.errors;
  }
  const Finished help = RunVelkora(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.errors.empty());
}

TEST(Velkora, GoesOnCopyingWhenTheReaderOfItsLogGoesAway) {
  TempDir dir;
  WriteFileBytes(dir.File("disk.img"), {});
  std::filesystem::resize_file(dir.File("disk.img"), uintmax_t{512} << 20);
  const CommandResult run =
      RunCommand({"bash", "-c", std::string(VELKORA_BINARY) + " copy \"$0\" \"$1\" | true; exit ${PIPESTATUS[0]}",
                  dir.File("disk.img"), dir.File("copy.img")});
  // The copy goes to its end; the lost log is said once and fails the run.
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(std::filesystem::file_size(dir.File("copy.img")), uintmax_t{512} << 20);
  EXPECT_EQ(Occurrences(run.output, "the copy log could not be written"), 1u) << run.output;
}

TEST(Velkora, StopsBetweenBlocksOnInterruptOrTerminate) {
  TempDir dir;
  const std::string source = dir.File("huge.img");
  WriteFileBytes(source, {});
  std::filesystem::resize_file(source, uintmax_t{64} << 30);  // sparse: reads fast, lasts long enough
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string target = dir.File("null.img");
    std::filesystem::remove(target);
    VelkoraProcess velkora(dir, {"copy", source, target});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!velkora.OutputContains("Copying... ") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    velkora.Signal(signal);
    const Finished run = velkora.Wait();
    EXPECT_EQ(run.status, 130) << signal;
    ASSERT_FALSE(run.logLines.empty());
    EXPECT_EQ(run.logLines.back().rfind("Operation cancelled at offset ", 0), 0u) << run.logLines.back();
    EXPECT_NE(run.errors.find(target + " is incomplete"), std::string::npos) << run.errors;
  }
}

}  // namespace
}  // namespace velkora::testing
