// START on the worker's thread, its window served on the test's thread
// through a queue of posted actions, as a window system without closures
// serves it: the window sees what the copy said in the order it was said,
// on its own thread only, and the question before a drive is overwritten is
// answered by the window or, once abandoned, no.
#include "workflow/copy_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using namespace std::chrono_literals;

std::string WithoutTimestamp(const std::string& line) {
  const size_t gap = line.find("   ");
  return gap == std::string::npos ? line : line.substr(gap + 3);
}

std::string BytesEvent(const ByteProgress& progress) {
  return "bytes " + std::to_string(progress.done) + "/" + std::to_string(progress.total);
}

// The same copy run on the test's own thread, without a worker: what the
// window must see, in this order.
class ReferenceFrontEnd final : public CopyView, public CopyFrontEnd {
 public:
  explicit ReferenceFrontEnd(bool answer) : answer_(answer) {}
  void AppendLogLine(const std::string& line) override { events.push_back("log " + WithoutTimestamp(line)); }
  void SetProgress(int percent) override { events.push_back("progress " + std::to_string(percent)); }
  void SetPercentText(const std::string& text) override { events.push_back("percent " + text); }
  void SetPositionText(const std::string& text) override { events.push_back("position " + text); }
  void SetSpeedText(const std::string& text) override {
    events.push_back("speed " + text);
    speed_ = text;
  }
  std::string SpeedText() const override { return speed_; }
  void ShowBytes(const ByteProgress& progress) override { events.push_back(BytesEvent(progress)); }
  void PumpEvents() override {}
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  bool ConfirmOverwrite(const std::string& targetText) override {
    events.push_back("ask " + targetText);
    return answer_;
  }
  void CopyRunning(bool running) override { events.push_back(running ? "running" : "not running"); }

  std::vector<std::string> events;

 private:
  bool answer_;
  std::string speed_;
};

// The window: records each call, checking that it comes on the test's thread.
class RecordingWindow final : public CopyWindow {
 public:
  void AppendLogLine(const std::string& line) override { Add("log " + WithoutTimestamp(line)); }
  void SetProgress(int percent) override { Add("progress " + std::to_string(percent)); }
  void SetPercentText(const std::string& text) override { Add("percent " + text); }
  void SetPositionText(const std::string& text) override { Add("position " + text); }
  void SetSpeedText(const std::string& text) override { Add("speed " + text); }
  void ShowBytes(const ByteProgress& progress) override { Add(BytesEvent(progress)); }
  void CopyRunning(bool running) override { Add(running ? "running" : "not running"); }
  bool AskOverwrite(const std::string& targetText) override {
    Add("ask " + targetText);
    return onAsk ? onAsk() : answer;
  }
  void CopyEnded(const StartResult& result) override {
    Add("end");
    outcome = result.outcome;
    ended = true;
    if (onEnded) onEnded();
  }

  std::vector<std::string> events;
  bool answer = true;
  std::function<bool()> onAsk;
  std::function<void()> onEnded;
  bool ended = false;
  StartOutcome outcome = StartOutcome::Completed;

 private:
  void Add(std::string event) {
    EXPECT_EQ(std::this_thread::get_id(), owner_) << event;
    events.push_back(std::move(event));
  }
  std::thread::id owner_ = std::this_thread::get_id();
};

constexpr uint64_t kSourceBytes = 3 << 20;

// An image source and a drive target (played by a file of zeros), opened as
// the windows open them. The same paths serve every session of a test, so
// that their texts are alike.
struct ImageToDrive {
  ImageToDrive() { EXPECT_TRUE(WritePatternFile(dir.File("source.img"), kSourceBytes)); }

  std::unique_ptr<CopySession> OpenedSession() {
    WriteFileBytes(dir.File("target.img"), std::vector<uint8_t>(kSourceBytes));
    auto session =
        std::make_unique<CopySession>(std::make_unique<BorrowedDrives>(drives), std::make_unique<ManualClock>());
    session->ListSourceDrives();
    EXPECT_TRUE(session->OpenSourceImage(dir.File("source.img")));
    session->SelectSource(session->State().SourceCount);
    session->ListTargetDrives();
    session->SelectTarget(1);
    RecordingView view;
    CopyLog log(view);
    EXPECT_TRUE(session->Open(log));
    return session;
  }
  bool TargetIsSource() { return ReadFileBytes(dir.File("target.img")) == ReadFileBytes(dir.File("source.img")); }

  TempDir dir;
  RecordingDrives drives{{dir.File("target.img")}};
};

// The window's side: a queue served on the test's thread, as a message loop
// serves it, until the copy has ended.
struct WindowSide {
  WindowSide() : queue([this] { ++wakes; }) {}

  void Start(CopySession& session) {
    worker = std::make_unique<CopyWorker>(window, queue.Poster(), session, StartOptions{}, false, "");
  }
  void ServeUntilEnded() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!window.ended && std::chrono::steady_clock::now() < deadline) {
      queue.RunPending();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(window.ended) << "the copy did not end";
  }

  std::atomic<int> wakes = 0;
  PostedActions queue;
  RecordingWindow window;
  std::unique_ptr<CopyWorker> worker;
};

// One wake for the actions queued behind it; those an action posts run in
// the same serving, after the ones before them.
TEST(PostedActions, OneWakeServesEveryActionQueuedBehindItInOrder) {
  int wakes = 0;
  PostedActions queue([&wakes] { ++wakes; });
  std::vector<int> ran;
  queue.Post([&] {
    ran.push_back(1);
    queue.Post([&] { ran.push_back(3); });
  });
  queue.Post([&] { ran.push_back(2); });
  EXPECT_EQ(wakes, 1);
  queue.RunPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 1);
  queue.Post([&] { ran.push_back(4); });
  EXPECT_EQ(wakes, 2) << "an empty queue is woken again";
  queue.RunPending();
  EXPECT_EQ(ran.back(), 4);
}

TEST(CopyWorker, TheWindowSeesWhatTheCopySaysInOrderOnItsOwnThreadAndItsAnswerHolds) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "Cancel");
    ImageToDrive pair;
    ReferenceFrontEnd reference(yes);
    CopyLog referenceLog(reference);
    const StartOutcome expected = pair.OpenedSession()->Start(reference, referenceLog, reference).outcome;
    EXPECT_EQ(expected, yes ? StartOutcome::Completed : StartOutcome::NotConfirmed);

    WindowSide side;
    side.window.answer = yes;
    // The window lets the worker go as soon as it hears of the end.
    side.window.onEnded = [&side] { side.worker.reset(); };
    const std::unique_ptr<CopySession> session = pair.OpenedSession();
    side.Start(*session);
    side.ServeUntilEnded();
    EXPECT_EQ(side.worker, nullptr);
    EXPECT_EQ(side.window.outcome, expected);
    std::vector<std::string> events = reference.events;
    events.push_back("end");
    EXPECT_EQ(side.window.events, events);
    if (yes) {
      // A copy that ran said a good deal: the order is not that of a short list by luck.
      EXPECT_GT(events.size(), 20u);
      EXPECT_NE(std::find(events.begin(), events.end(), "running"), events.end());
    }
    // A wake stands for the actions queued behind it.
    EXPECT_GE(side.wakes, 1);
    EXPECT_LE(side.wakes, static_cast<int>(events.size()));
    EXPECT_EQ(pair.TargetIsSource(), yes);
  }
}

TEST(CopyWorker, AnAbandonedQuestionIsAnsweredNoAndALateYesChangesNothing) {
  ImageToDrive pair;
  WindowSide side;
  // The box is open when the program is asked to end: the worker goes on
  // without the answer, and the Yes given after that is too late.
  side.window.onAsk = [&side] {
    const int before = side.wakes;
    side.worker->AbandonQuestion();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (side.wakes == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_GT(side.wakes, before) << "the worker is still waiting for the answer";
    return true;
  };
  const std::unique_ptr<CopySession> session = pair.OpenedSession();
  side.Start(*session);
  side.ServeUntilEnded();
  EXPECT_EQ(side.window.outcome, StartOutcome::NotConfirmed);
  ASSERT_GE(side.window.events.size(), 2u);
  EXPECT_EQ(side.window.events[side.window.events.size() - 2].rfind("ask ", 0), 0u);
  EXPECT_EQ(side.window.events.back(), "end");
  EXPECT_EQ(ReadFileBytes(pair.dir.File("target.img")), std::vector<uint8_t>(kSourceBytes)) << "the drive was written";
  EXPECT_TRUE(pair.drives.calls.empty()) << "nothing was locked";
}

TEST(CopyWorker, AWorkerDestroyedWhileItsQuestionWaitsEndsAndItsPostsStillReachTheWindow) {
  ImageToDrive pair;
  WindowSide side;
  const std::unique_ptr<CopySession> session = pair.OpenedSession();
  side.Start(*session);
  // The window closes without serving its queue: the question is never shown.
  side.worker.reset();
  side.window.answer = true;
  side.ServeUntilEnded();
  EXPECT_EQ(side.window.outcome, StartOutcome::NotConfirmed);
  EXPECT_EQ(ReadFileBytes(pair.dir.File("target.img")), std::vector<uint8_t>(kSourceBytes));
}

}  // namespace
}  // namespace velkora::testing
