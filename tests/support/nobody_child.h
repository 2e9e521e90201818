// A part of a test that runs as the unprivileged user nobody: a child
// process of the test that gives up root (user, group and supplementary
// groups) before it runs. It inherits what the test set up before the fork
// (descriptors, loop devices, files) and none of root's rights. Its verdict
// is a text: empty when all went well, else what went wrong.
//
//   std::string verdict = RunAsNobody([&] { return session.Open(log) ? "" : "not opened"; });
//   EXPECT_EQ(verdict, "");
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkora::testing {

struct NobodyIds {
  unsigned uid = 0;
  unsigned gid = 0;
};
// The ids of the user nobody; nothing when the system has none.
std::optional<NobodyIds> Nobody();

class NobodyChild {
 public:
  // Forks, drops to nobody and runs body; nothing with *error when it
  // cannot be started. The child ends right after body, without running the
  // test's destructors.
  static std::optional<NobodyChild> Start(const std::function<std::string()>& body, std::string* error = nullptr);
  NobodyChild(NobodyChild&& other) noexcept;
  NobodyChild& operator=(NobodyChild&&) = delete;
  NobodyChild(const NobodyChild&) = delete;
  NobodyChild& operator=(const NobodyChild&) = delete;
  // Kills and reaps a child still running.
  ~NobodyChild();

  // Waits for the verdict; a child that ended without one says how it ended.
  std::string Wait();
  // Ends the child at once (SIGKILL), as a crash would, and reaps it.
  void Kill();

 private:
  NobodyChild(int pid, int verdictFd) : pid_(pid), verdictFd_(verdictFd) {}
  int pid_ = -1;
  int verdictFd_ = -1;
};

// Runs body as nobody and waits for its verdict.
std::string RunAsNobody(const std::function<std::string()>& body);

// Makes a folder the test created usable by nobody (owner nobody), so that
// files made there by the child belong to it.
bool GiveToNobody(const std::string& path, std::string* error = nullptr);

}  // namespace velkora::testing
