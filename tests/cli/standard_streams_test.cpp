// Standard input and output as the shell hands them over: appended to,
// written after what a script put first, read from an offset, closed, or
// read by a program that stops early. velkora uses them where they stand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Waits until the pipe is full: it takes no more, and nobody reads it. (Its
// byte count says little: a short write of another writer holds a page.)
bool WaitUntilFull(int writeEnd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd writable{writeEnd, POLLOUT, 0};
    if (::poll(&writable, 1, 0) == 0) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Another writer of the pipe, as the shell's echo after velkora: one blocking
// write into the full pipe, which must wait for room rather than fail. The
// pipe is read meanwhile, until the write has ended. What it returned.
ssize_t WriteAsAnotherWriter(int readEnd, int writeEnd) {
  static const char line[] = "tail\n";
  std::atomic<ssize_t> written = -2;
  std::thread writer([&] { written = ::write(writeEnd, line, sizeof line - 1); });
  std::vector<char> drained(1 << 16);
  while (written == -2) {
    pollfd readable{readEnd, POLLIN, 0};
    if (::poll(&readable, 1, 100) > 0) (void)!::read(readEnd, drained.data(), drained.size());
  }
  writer.join();
  return written;
}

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

// The status flags of a pipe belong to its open file description, which
// velkora shares with the shell and every other writer of the same pipe: one
// left non-blocking makes their writes into a full pipe fail, while velkora
// runs and after a kill that leaves it no chance to set it back.
TEST_F(StandardStreams, AnOutputPipeSharedWithAnotherWriterKeepsItsFlagsDuringTheRunAndAfterAKill) {
  ASSERT_TRUE(WritePatternFile(disk, 16 << 20));
  for (const auto& [signal, name] : {std::pair{SIGKILL, "SIGKILL"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
    SCOPED_TRACE(name);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int flags = fcntl(ends[1], F_GETFL);
    VelkoraProcess velkora(dir, {"copy", disk, "-"}, [&ends] {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      dup2(ends[1], 1);
    });
    ASSERT_TRUE(WaitUntilFull(ends[1]));
    EXPECT_EQ(fcntl(ends[1], F_GETFL), flags) << "while velkora runs";
    EXPECT_EQ(WriteAsAnotherWriter(ends[0], ends[1]), 5) << "while velkora runs";
    ASSERT_TRUE(WaitUntilFull(ends[1]));
    velkora.Signal(signal);
    EXPECT_EQ(velkora.Wait().status, 128 + signal);
    EXPECT_EQ(fcntl(ends[1], F_GETFL), flags) << "after the kill";
    EXPECT_EQ(WriteAsAnotherWriter(ends[0], ends[1]), 5) << "after the kill";
    close(ends[0]);
    close(ends[1]);
  }
}

// An input pipe is read as the shell gave it, blocking or not, and keeps its flags.
TEST_F(StandardStreams, AnInputPipeIsReadWithTheFlagsTheShellGaveItAndKeepsThem) {
  for (const int given : {0, O_NONBLOCK}) {
    SCOPED_TRACE(given ? "non-blocking" : "blocking");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | given), 0);
    const int flags = fcntl(ends[0], F_GETFL);
    const std::string out = dir.File("in.img");
    std::filesystem::remove(out);
    VelkoraProcess velkora(dir, {"copy", "-", out}, [&ends] { dup2(ends[0], 0); });
    std::thread writer([&] {
      (void)!::write(ends[1], original.data(), original.size());
      close(ends[1]);
    });
    const Finished run = velkora.Wait();
    writer.join();
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(ReadFileBytes(out), original);
    EXPECT_EQ(fcntl(ends[0], F_GETFL), flags);
    close(ends[0]);
  }
}

}  // namespace
}  // namespace velkora::testing
