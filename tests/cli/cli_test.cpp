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

#include "image/compressed_image.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

struct Finished {
  int status = -1;
  std::vector<std::string> logLines;  // standard output, timestamps removed
  std::string errors;                 // standard error
  std::string output;                 // standard output as it came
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
    const std::string output = FileText(out_);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), LogLinesOf(output), FileText(err_),
            output};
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
  // Read as a header, its LBA times its sector size does not fit 64 bits.
  WriteFileBytes(dir.File("other.imgc"), std::vector<uint8_t>(8192, 1));
  const std::string unreadable =
      "Error opening Source: Selected file cannot be open; it is either damaged or inaccessible.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir.File("missing.img"), dir.File("t.img")}, "Error opening Source: No such file or directory\n"},
      {{dir.File("empty.img"), dir.File("t.img")}, unreadable},
      {{dir.File("other.imgc"), dir.File("t.IMGC")}, unreadable},
  };
  for (const auto& [paths, message] : cases) {
    const Finished run = RunVelkora(dir, {"copy", paths[0], paths[1]});
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.errors, message);
    EXPECT_FALSE(std::filesystem::exists(paths[1])) << paths[1];
  }
}

// The image maker of the benchmarks, when it was built.
std::optional<std::string> DriveLikeImage(const TempDir& dir, int sizeMib) {
#ifdef VELKORA_MAKE_DRIVE_IMAGE
  const std::string path = dir.File("disk.img");
  if (RunCommand({VELKORA_MAKE_DRIVE_IMAGE, path, std::to_string(sizeMib)}).ok()) return path;
#else
  (void)dir, (void)sizeMib;
#endif
  return std::nullopt;
}

TEST(Velkora, ImagesAGibibyteDriveAndRestoresItByteForByte) {
  TempDir dir;
  const std::optional<std::string> disk = DriveLikeImage(dir, 1024);
  if (!disk) GTEST_SKIP() << "the drive-like image maker is built with the benchmarks";
  // raw -> imgc -> raw, and raw -> imgc -> imgc -> raw.
  const std::vector<std::pair<std::string, std::string>> copies = {
      {*disk, dir.File("disk.imgc")},
      {dir.File("disk.imgc"), dir.File("restored.img")},
      {dir.File("disk.imgc"), dir.File("again.imgc")},
      {dir.File("again.imgc"), dir.File("restored-again.img")},
  };
  for (const auto& [source, target] : copies) {
    const Finished run = RunVelkora(dir, {"copy", source, target});
    ASSERT_EQ(run.status, 0) << source << " -> " << target << "\n" << run.errors;
    EXPECT_EQ(run.logLines.back(), "Task complete.");
    if (target.ends_with(".img")) {
      EXPECT_TRUE(RunCommand({"cmp", *disk, target}).ok()) << target;
      std::filesystem::remove(target);
    }
  }
  EXPECT_LT(std::filesystem::file_size(dir.File("disk.imgc")), std::filesystem::file_size(*disk) / 2);
  const Finished probe = RunVelkora(dir, {"probe", "--json", dir.File("again.imgc")});
  EXPECT_NE(probe.output.find(R"("model":"IMAGE of IMAGE of RAW disk.img")"), std::string::npos) << probe.output;
}

TEST(Velkora, ImageOfAMostlyZeroImageIsASmallFractionOfIt) {
  TempDir dir;
  WriteFileBytes(dir.File("sparse.img"), PatternBytes(0, 1 << 20));
  std::filesystem::resize_file(dir.File("sparse.img"), uintmax_t{256} << 20);
  const Finished run = RunVelkora(dir, {"copy", dir.File("sparse.img"), dir.File("sparse.imgc")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_LT(std::filesystem::file_size(dir.File("sparse.imgc")), (uintmax_t{256} << 20) / 100);
}

// A compressed image of 256 sectors of 512 bytes, with the given records.
void WriteImage(const std::string& path, const std::vector<uint8_t>& records) {
  TDeviceTable entry;
  entry.IdentifyData.LBA = 256;
  entry.IdentifyData.SectorSize = 512;
  std::vector<uint8_t> bytes(4096);
  BuildImageHeader(entry, bytes);
  bytes.insert(bytes.end(), records.begin(), records.end());
  WriteFileBytes(path, bytes);
}

std::vector<uint8_t> Record(const char* tag, uint32_t length, std::vector<uint8_t> payload) {
  std::vector<uint8_t> record(tag, tag + 4);
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(length >> (8 * i)));
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Velkora, EndsOnADamagedRecordWithItsOwnLine) {
  std::vector<uint8_t> recordBuffer(kImageRecordBufferSize);
  const std::vector<uint8_t> block = PatternBytes(0, 65536);
  const int64_t length = EncodeImageRecord(block, recordBuffer);
  const std::vector<uint8_t> good(recordBuffer.begin(), recordBuffer.begin() + length);
  const std::string corrupted = "Compressed source file is corrupted, aborting.";
  const std::string afterGood = "Operation terminated at offset 65,536    LBA 128";
  struct Case {
    const char* name;
    std::vector<uint8_t> records;
    std::string line;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {"unknown tag", good + Record("xyz!", 16, std::vector<uint8_t>(8)),
       "Unable to decompress block header data. Source file is corrupted, aborting.", afterGood},
      {"short payload", good + Record("lol!", 100, std::vector<uint8_t>(10, 7)), corrupted, afterGood},
      {"length below 8", good + Record("omg!", 4, {}), corrupted, afterGood},
      {"payload longer than the record buffer", good + Record("lol!", 0xFFFFFFFF, std::vector<uint8_t>(64, 7)),
       corrupted, afterGood},
      {"zero record larger than a block", good + Record("omg!", 16, {0x01, 0x00, 0x00, 0x02, 0, 0, 0, 0}), corrupted,
       afterGood},
      {"zero record of no bytes", good + Record("omg!", 16, std::vector<uint8_t>(8)), corrupted, afterGood},
      {"corrupt compressed payload", good + Record("lol!", 8 + 3, {0x64, 0x00, 0x00}),
       "Unable to decompress data. Source file is corrupted, aborting.", afterGood},
      {"other data after the header", std::vector<uint8_t>(100, 'A'), corrupted,
       "Operation terminated at offset 0    LBA 0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteImage(dir.File("damaged.imgc"), c.records);
    std::filesystem::remove(dir.File("null.img"));
    const Finished run = RunVelkora(dir, {"copy", dir.File("damaged.imgc"), dir.File("null.img")});
    EXPECT_EQ(run.status, 1) << c.name;
    ASSERT_GE(run.logLines.size(), 3u) << c.name;
    EXPECT_EQ(run.logLines[run.logLines.size() - 3], c.line) << c.name;
    EXPECT_EQ(run.logLines.back(), c.ending) << c.name;
  }
}

TEST(Velkora, ProbeDescribesAFileAsTheSourceListShowsIt) {
  TempDir dir;
  WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(1000, 5));
  const Finished raw = RunVelkora(dir, {"probe", dir.File("disk.img")});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.output, "PATH           " + dir.File("disk.img") +
                            "\n"
                            "BUS            FILE\n"
                            "MODEL          RAW disk.img\n"
                            "FIRMWARE       \n"
                            "SERIAL NUMBER  \n"
                            "LBA            2\n"
                            "CAPACITY       1000 bytes\n"
                            "SECTOR SIZE    512\n"
                            "FILE SIZE      1000\n"
                            "KIND           raw\n"
                            "VERSION        \n");
  ASSERT_EQ(RunVelkora(dir, {"copy", dir.File("disk.img"), dir.File("disk.imgc")}).status, 0);
  const Finished compressed = RunVelkora(dir, {"probe", "--json", dir.File("disk.imgc")});
  EXPECT_EQ(compressed.status, 0);
  EXPECT_EQ(compressed.output, R"({"path":")" + dir.File("disk.imgc") +
                                   R"(","bus":"FILE","model":"IMAGE of RAW disk.img","firmware":"",)"
                                   R"("serialNumber":"","lba":2,"capacity":"1024 bytes","sectorSize":512,)"
                                   R"("fileSize":1024,"kind":"compressed","version":"1.01"})"
                                   "\n");
  WriteFileBytes(dir.File("empty.imgc"), {});
  const Finished refused = RunVelkora(dir, {"probe", "--json", dir.File("empty.imgc")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.empty());
  EXPECT_EQ(refused.errors, "Selected file cannot be open; it is either damaged or inaccessible.\n");
}

TEST(Velkora, TakesTheDebugSwitchInAnyCase) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("disk.img"), 4 << 20));
  for (const char* debug : {"--debug", "--DEBUG", "--Debug"}) {
    std::filesystem::remove(dir.File("null.img"));
    const Finished run = RunVelkora(dir, {"copy", debug, dir.File("disk.img"), dir.File("null.img")});
    EXPECT_EQ(run.status, 0) << debug;
    EXPECT_NE(std::find(run.logLines.begin(), run.logLines.end(), "New block size: 131,072"), run.logLines.end())
        << debug;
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
      {"copy", "--YES", "a.img", "b.img"},
      {"clone", "a.img", "b.img"},
      {"probe"},
      {"probe", "a.img", "b.img"},
      {"probe", "--debug", "a.img"},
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
