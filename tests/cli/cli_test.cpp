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

namespace velkora::testing {
namespace {

struct Finished {
  int status = -1;
  std::vector<std::string> logLines;  // standard output, timestamps removed
  std::string errors;                 // standard error
};

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> LogLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const size_t gap = line.find("   ");
    lines.push_back(gap == std::string::npos ? line : line.substr(gap + 3));
  }
  return lines;
}

// velkora in a child process with its output in files of the temp dir.
class VelkoraProcess {
 public:
  VelkoraProcess(const TempDir& dir, const std::vector<std::string>& arguments)
      : out_(dir.File("stdout.txt")), err_(dir.File("stderr.txt")) {
    // Nothing of an earlier run may be mistaken for this one's output.
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
    pid_ = fork();
    if (pid_ == 0) {
      freopen(out_.c_str(), "w", stdout);
      freopen(err_.c_str(), "w", stderr);
      setenv("LC_ALL", "C", 1);
      std::vector<char*> argv{const_cast<char*>(VELKORA_BINARY)};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(VELKORA_BINARY, argv.data());
      _exit(127);
    }
  }

  bool OutputContains(const std::string& text) const { return FileText(out_).find(text) != std::string::npos; }
  void Signal(int signal) const { kill(pid_, signal); }

  Finished Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), LogLinesOf(FileText(out_)),
            FileText(err_)};
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
};

Finished RunVelkora(const TempDir& dir, const std::vector<std::string>& arguments) {
  return VelkoraProcess(dir, arguments).Wait();
}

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
  EXPECT_EQ(run.errors, "Error opening Target: File exists\n");
  EXPECT_EQ(run.logLines.back(), "Target: [FILE] " + dir.File("keep.img"));
  EXPECT_EQ(ReadFileBytes(dir.File("keep.img")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST(Velkora, ReportsSourcesThatCannotBeCopiedFromWithoutCreatingTheTarget) {
  TempDir dir;
  WriteFileBytes(dir.File("empty.img"), {});
  WriteFileBytes(dir.File("disk.imgc"), std::vector<uint8_t>(8192, 1));
  WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(8192, 1));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir.File("missing.img"), dir.File("t.img")}, "Error opening Source: No such file or directory\n"},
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
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"copy"},
      {"copy", "a.img"},
      {"copy", "a.img", "b.img", "c.img"},
      {"copy", "--fast", "a.img", "b.img"},
      {"clone", "a.img", "b.img"},
  };
  for (const auto& arguments : cases) {
    const Finished run = RunVelkora(dir, arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(run.errors.rfind("Usage:", 0), 0u);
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
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(std::filesystem::file_size(dir.File("copy.img")), uintmax_t{512} << 20);
}

TEST(Velkora, StopsBetweenBlocksOnInterruptOrTerminate) {
  TempDir dir;
  const std::string source = dir.File("huge.img");
  WriteFileBytes(source, {});
  std::filesystem::resize_file(source, uintmax_t{64} << 30);  // sparse: reads fast, lasts long enough
  for (int signal : {SIGINT, SIGTERM}) {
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
  }
}

}  // namespace
}  // namespace velkora::testing
