// The pipeline a copy's stages run on: one stop that every wait sees, and a
// stage that throws ending the pipeline with its text, not the program.
#include "common/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "platform/file_io.h"

namespace velkora {
namespace {

TEST(Pipeline, AStageThatThrowsFailsThePipelineAndEndsTheWaitsOfTheOthers) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a standard exception", [] { throw std::length_error("block out of range"); }, "block out of range"},
      {"anything else", [] { throw 42; }, "unknown failure"},
  };
  for (const Case& c : cases) {
    Pipeline pipeline;
    BoundedQueue<int> queue(pipeline, 1);
    std::atomic<bool> consumerEnded = false;
    // A stage that waits for items the failing stage will never push.
    pipeline.Start([&] {
      while (queue.Pop()) queue.Done();
      consumerEnded = true;
    });
    pipeline.Start(c.thrower);
    // The owner's wait ends too: the pipeline has stopped.
    EXPECT_FALSE(queue.Pop()) << c.what;
    EXPECT_FALSE(queue.Push(1)) << c.what;
    pipeline.StopAndWait();
    EXPECT_TRUE(consumerEnded) << c.what;
    EXPECT_EQ(pipeline.FailureText(), c.failure) << c.what;
  }
}

TEST(Pipeline, ItemsComeInOrderAndTheLastOneDoneEndsTheWaitForThem) {
  Pipeline pipeline;
  BoundedQueue<int> queue(pipeline, 2);
  std::vector<int> seen;
  pipeline.Start([&] {
    while (const std::optional<int> item = queue.Pop()) {
      seen.push_back(*item);
      queue.Done();
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Push(i));
  ASSERT_TRUE(queue.WaitUntilDone());
  EXPECT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_EQ(pipeline.FailureText(), "");
}

TEST(Pipeline, TheStopEndsAStageThatWaitsOnAPipeNobodyWritesTo) {
  char folder[] = "/tmp/pipeline_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing and never written: a reader waits for ever.
  platform::OpenResult writer = platform::OpenFile(fifo, platform::Access::ReadWrite, platform::Creation::OpenExisting);
  platform::OpenResult reader = platform::OpenFile(fifo, platform::Access::Read, platform::Creation::OpenExisting);
  ASSERT_TRUE(writer.handle && reader.handle);
  ASSERT_EQ(reader.handle->Kind(), platform::EndpointKind::Pipe);
  std::atomic<int> error = 0;
  std::atomic<int64_t> got = -1;
  {
    Pipeline pipeline;
    pipeline.Start([&] {
      char byte = 0;
      got = reader.handle->Read(&byte, 1);
      error = reader.handle->LastError();
    });
    usleep(100000);
    pipeline.StopAndWait();
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(error, platform::kErrorStopped);
  unlink(fifo.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace velkora
