// Standard input and output as the shell hands them over: appended to,
// written after what a script put first, read from an offset, closed, or
// read by a program that stops early. velkora uses them where they stand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WritePatternFile(disk, 3 << 20));
    original = ReadFileBytes(disk);
  }

  // What a file holds from byte `skip` on, as the format's reader gives it
  // back: velkora itself for a compressed image.
  std::vector<uint8_t> DecodedFrom(const std::string& path, size_t skip, const std::string& format) {
    const std::string tail = "tail -c +" + std::to_string(skip + 1) + " " + Quoted(path);
    const std::string back = Quoted(dir.File("back.img"));
    std::filesystem::remove(dir.File("back.img"));
    const std::string line = format == "raw"    ? tail + " > " + back
                             : format == "imgc" ? tail + " | " + Velkora() + " copy - " + back + " > /dev/null"
                             : format == "zst"  ? tail + " | zstd -q -d -c > " + back
                                                : tail + " | gzip -d -c > " + back;
    EXPECT_TRUE(Shell(line).Ok()) << line;
    return ReadFileBytes(dir.File("back.img"));
  }

  TempDir dir;
  std::string disk = dir.File("disk.img");
  std::vector<uint8_t> original;
};

// `>> file` and `{ printf HDR; velkora ...; } > file`: what the file held, or
// what the script wrote first, stays in front of the image, in every format.
TEST_F(StandardStreams, OutputRedirectedToAFileIsWrittenAfterWhatItHolds) {
  const std::string out = dir.File("out.bin");
  for (const std::string format : {"raw", "imgc", "zst", "gz"}) {
    for (const bool appended : {true, false}) {
      const std::string which = format + (appended ? " appended" : " after a script's header");
      WriteFileBytes(out, {'H', 'E', 'L', 'D'});
      const std::string copy =
          Velkora() + " copy " + Quoted(disk) + " - --format " + format + " 2> " + Quoted(dir.File("log.txt"));
      const std::string line =
          appended ? copy + " >> " + Quoted(out) : "{ printf SCRIPT; " + copy + "; } > " + Quoted(out);
      ASSERT_TRUE(Shell(line).Ok()) << which << ": " << FileText(dir.File("log.txt"));
      const std::string before = appended ? "HELD" : "SCRIPT";
      const std::vector<uint8_t> bytes = ReadFileBytes(out);
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), before.size()))),
                before)
          << which;
      EXPECT_EQ(DecodedFrom(out, before.size(), format), original) << which;
      EXPECT_TRUE(Contains(FileText(dir.File("log.txt")), "Task complete.")) << which;
    }
  }
  // Appended to the source itself, the copy would read what it writes for ever.
  const Finished onItself = RunVelkora(dir, {"copy", disk, "-"}, [this] {
    const int fd = ::open(disk.c_str(), O_WRONLY | O_APPEND);
    ::dup2(fd, 1);
  });
  EXPECT_EQ(onItself.status, 1);
  EXPECT_TRUE(Contains(onItself.errors, "Error opening Target: the target is the source")) << onItself.errors;
  EXPECT_EQ(ReadFileBytes(disk), original);
}

// `{ dd skip...; velkora copy - x; } < file`: standard input is read from where
// the script left it, raw or packed, and a raw one's size is what lies past it.
TEST_F(StandardStreams, InputRedirectedFromAFileIsReadFromWhereItStands) {
  ASSERT_TRUE(Shell(Velkora() + " copy " + Quoted(disk) + " " + Quoted(dir.File("disk.imgc")) + " > /dev/null").Ok());
  ASSERT_TRUE(Shell("zstd -q -c " + Quoted(disk) + " > " + Quoted(dir.File("disk.img.zst"))).Ok());
  for (const std::string name : {"disk.img", "disk.imgc", "disk.img.zst"}) {
    // Seven bytes of another program's, which it has read by the time velkora starts.
    const std::string input = dir.File("input.bin");
    ASSERT_TRUE(Shell("{ printf PREFIXX; cat " + Quoted(dir.File(name)) + "; } > " + Quoted(input)).Ok());
    std::filesystem::remove(dir.File("out.img"));
    const std::string line = "{ dd bs=7 count=1 of=/dev/null status=none; " + Velkora() + " copy - " +
                             Quoted(dir.File("out.img")) + "; } < " + Quoted(input) + " > " +
                             Quoted(dir.File("log.txt"));
    const CommandResult run = Shell(line);
    EXPECT_TRUE(run.Ok()) << name << ": " << run.output << FileText(dir.File("log.txt"));
    EXPECT_EQ(ReadFileBytes(dir.File("out.img")), original) << name;
    if (name == "disk.img")
      EXPECT_TRUE(Contains(FileText(dir.File("log.txt")), "Source: [0]  RAW standard input        [3145.72 KB]"))
          << FileText(dir.File("log.txt"));
  }
  // Read on a descriptor that another read has moved on: the same.
  std::filesystem::remove(dir.File("out.img"));
  const CommandResult moved = Shell("exec 3< " + Quoted(dir.File("input.bin")) + "; read -r -N 7 _ <&3; " + Velkora() +
                                    " copy - " + Quoted(dir.File("out.img")) + " <&3 > /dev/null");
  EXPECT_TRUE(moved.Ok()) << moved.output;
  EXPECT_EQ(ReadFileBytes(dir.File("out.img")), original);
}

// A program started with standard input or output closed was given no
// stream: the null device put there at the start is no place for an image,
// nor an empty image to copy. One line says so, before anything else.
TEST_F(StandardStreams, ClosedStandardStreamsAreRefusedBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> arguments;
    int closed;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"copy", disk, "-"}, 1, "Error opening Target: standard output is closed\n"},
      {{"copy", disk, "-", "--format", "zst"}, 1, "Error opening Target: standard output is closed\n"},
      {{"copy", "-", dir.File("t.img")}, 0, "Error opening Source: standard input is closed\n"},
  };
  for (const Case& c : cases) {
    const Finished run = RunVelkora(dir, c.arguments, [&c] { ::close(c.closed); });
    EXPECT_EQ(run.status, 1) << c.said;
    EXPECT_EQ(run.errors, c.said);
    EXPECT_TRUE(run.output.empty()) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.img")));
  }
}

// `velkora ... | head -c 1000`, through a pipe or a FIFO: the write error is
// the reader that went away, not a full medium.
TEST_F(StandardStreams, AReaderThatStopsEarlyIsNamedNotTheMedium) {
  // Noise: compressed, it still outgrows what a pipe holds.
  const std::string noise = dir.File("noise.img");
  ASSERT_TRUE(Shell("head -c 4194304 /dev/urandom > " + Quoted(noise)).Ok());
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string format : {"raw", "zst"}) {
    for (const bool named : {false, true}) {
      const std::string which = format + (named ? " into a FIFO" : " into a pipe");
      const std::string copy =
          Velkora() + " copy " + Quoted(noise) + " - --format " + format + " 2> " + Quoted(dir.File("log.txt"));
      const std::string line = named ? "head -c 1000 " + Quoted(fifo) + " > /dev/null & " + copy + " > " +
                                           Quoted(fifo) + "; status=$?; wait; exit $status"
                                     : copy + " | head -c 1000 > /dev/null";
      EXPECT_EQ(Shell(line).exitCode, 1) << which;
      const std::vector<std::string> log = LogLinesOf(FileText(dir.File("log.txt")));
      const auto error = std::find_if(log.begin(), log.end(), [](const std::string& logLine) {
        return logLine.starts_with("Write Error occurred at offset ") && logLine.ends_with("   (32)");
      });
      ASSERT_GE(std::distance(error, log.end()), 3) << which << ": " << FileText(dir.File("log.txt"));
      EXPECT_EQ(error[1], "Cannot write to target, aborting...") << which;
      EXPECT_EQ(error[2], "The program reading the output has stopped: it did not get the whole image") << which;
      EXPECT_FALSE(Contains(FileText(dir.File("log.txt")), "free space")) << which;
    }
  }
}

}  // namespace
}  // namespace velkora::testing
