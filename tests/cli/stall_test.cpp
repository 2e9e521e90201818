// Copies that wait on a pipe whose other end has stalled: a writer of
// standard input that sent nothing, a few bytes or part of a block, and a
// reader of standard output that reads nothing. Ctrl-C, SIGTERM and SIGHUP
// each end such a copy as a cancel, at once, whatever the copy waits in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

// The most any stop may take here; a stop that waits for the other end of
// the pipe takes as long as that end stalls (20 s below).
constexpr auto kMostAStopMayTake = std::chrono::seconds(3);
const std::vector<std::pair<int, const char*>> kStopSignals = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

int BytesWaitingIn(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Waits until `stalled` says the copy waits on its pipe.
bool WaitUntil(const std::function<bool()>& stalled) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stalled()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The last bytes taken, the copy goes on to its next wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

double slowestStop = 0;  // seconds, over the test

// Stops the stalled copy with `signal` and expects a cancel, in time.
void ExpectCancelledBy(VelkoraProcess& velkora, int signal, const std::string& which, bool logOnStandardError) {
  const auto sent = std::chrono::steady_clock::now();
  velkora.Signal(signal);
  const Finished run = velkora.Wait(kMostAStopMayTake);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_FALSE(run.timedOut) << which;
  EXPECT_EQ(run.status, 130) << which << run.errors;
  const std::vector<std::string> log = logOnStandardError ? LogLinesOf(run.errors) : run.logLines;
  const auto cancelLine = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("Operation cancelled at offset ");
  });
  EXPECT_NE(cancelLine, log.end()) << which << "\n" << run.output << run.errors;
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("Operation terminated at offset ");
  })) << which;
  EXPECT_LT(took, std::chrono::duration<double>(kMostAStopMayTake).count()) << which;
  slowestStop = std::max(slowestStop, took);
}

class Stalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WritePatternFile(disk, 4 << 20));
    ASSERT_TRUE(Shell("gzip -1 -c " + Quoted(disk) + " > " + Quoted(disk + ".gz")).Ok());
    ASSERT_TRUE(Shell("zstd -q -1 -c " + Quoted(disk) + " > " + Quoted(disk + ".zst")).Ok());
    ASSERT_EQ(RunVelkora(dir, {"copy", disk, dir.File("disk.imgc")}).status, 0);
  }

  void TearDown() override { RecordProperty("slowest_stop_seconds", std::to_string(slowestStop)); }

  TempDir dir;
  std::string disk = dir.File("disk.img");
};

TEST_F(Stalls, AStalledWriterOfStandardInputEndsTheCopyAsACancelOnEveryStopSignal) {
  const std::vector<std::string> sources = {disk, disk + ".gz", disk + ".zst", dir.File("disk.imgc")};
  // Nothing, not even the start that tells the kind; a few bytes; part of a block.
  const std::vector<size_t> sentBeforeTheStall = {0, 7, 300000};
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& source : sources)
    for (const size_t sent : sentBeforeTheStall)
      for (const auto& [signal, signalName] : kStopSignals) {
        const std::string which =
            source.substr(source.rfind('/') + 1) + ", " + std::to_string(sent) + " bytes then a stall, " + signalName;
        std::filesystem::remove(dir.File("out.img"));
        // Held open and never closed: the reader sees no end.
        const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        VelkoraProcess velkora(dir, {"copy", "-", dir.File("out.img")}, [&fifo] {
          const int input = open(fifo.c_str(), O_RDONLY);
          dup2(input, 0);
        });
        const std::vector<uint8_t> bytes = ReadFileBytes(source);
        std::thread send([&] { (void)!write(writer, bytes.data(), sent); });
        ASSERT_TRUE(velkora.WaitUntilCatching(signal)) << which;
        const bool stalled = WaitUntil([&] { return BytesWaitingIn(writer) == 0; });
        send.join();
        EXPECT_TRUE(stalled) << which;
        ExpectCancelledBy(velkora, signal, which, false);
        close(writer);
      }
}

TEST_F(Stalls, AStalledReaderOfStandardOutputEndsTheCopyAsACancelOnEveryStopSignal) {
  for (const std::string format : {"raw", "imgc", "zst", "gz", "xz"})
    for (const auto& [signal, signalName] : kStopSignals) {
      const std::string which = format + " to a reader that stalls, " + signalName;
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      VelkoraProcess velkora(dir, {"copy", disk, "-", "--format", format}, [&ends] { dup2(ends[1], 1); });
      close(ends[1]);
      ASSERT_TRUE(velkora.WaitUntilCatching(signal)) << which;
      // Something in the pipe, and no more coming: it is full, and nobody reads it.
      int before = 0;
      EXPECT_TRUE(WaitUntil([&] {
        const int waiting = BytesWaitingIn(ends[0]);
        const bool full = waiting > 0 && waiting == before;
        before = waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return full;
      })) << which;
      ExpectCancelledBy(velkora, signal, which, true);
      close(ends[0]);
    }
}

// A compressed container stopped before any of the source came out of its
// encoder holds nothing but its header: it is removed, not called incomplete.
TEST_F(Stalls, AContainerStoppedBeforeItHoldsAnyOfTheSourceIsRemoved) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string target = dir.File("out.img.xz");
  VelkoraProcess velkora(dir, {"copy", "-", target}, [&fifo] {
    const int input = open(fifo.c_str(), O_RDONLY);
    dup2(input, 0);
  });
  const std::vector<uint8_t> bytes = ReadFileBytes(disk);
  std::thread send([&] { (void)!write(writer, bytes.data(), 300000); });
  ASSERT_TRUE(velkora.WaitUntilCatching(SIGINT));
  EXPECT_TRUE(WaitUntil([&] { return BytesWaitingIn(writer) == 0; }));
  send.join();
  velkora.Signal(SIGINT);
  const Finished run = velkora.Wait(kMostAStopMayTake);
  close(writer);
  EXPECT_EQ(run.status, 130) << run.errors;
  EXPECT_EQ(run.errors.find("is incomplete"), std::string::npos) << run.errors;
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A checksum file that is a pipe whose writer stalls, or never comes, is
// waited for only until a stop.
TEST_F(Stalls, AStalledChecksumFileEndsAsACancelOnEveryStopSignal) {
  const std::string fifo = dir.File("sums");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool writerCame : {false, true})
    for (const auto& [signal, signalName] : kStopSignals) {
      const std::string which = std::string(writerCame ? "a stalled writer, " : "no writer, ") + signalName;
      const int writer = writerCame ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
      VelkoraProcess velkora(dir, {"copy", "--sha256", fifo, disk, dir.File("out.img")});
      ASSERT_TRUE(velkora.WaitUntilCatching(signal)) << which;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto sent = std::chrono::steady_clock::now();
      velkora.Signal(signal);
      const Finished run = velkora.Wait(kMostAStopMayTake);
      EXPECT_FALSE(run.timedOut) << which;
      EXPECT_EQ(run.status, 130) << which << run.errors;
      EXPECT_LT(std::chrono::steady_clock::now() - sent, kMostAStopMayTake) << which;
      EXPECT_FALSE(std::filesystem::exists(dir.File("out.img"))) << which;
      if (writer >= 0) close(writer);
    }
}

}  // namespace
}  // namespace velkora::testing
