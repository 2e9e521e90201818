// velkora-helper as the tests start it: directly as root, for one drive, with
// its standard input its end of a fresh socket pair, as pkexec starts it for a
// program without rights. The test holds the program's end, or hands it to a
// program that runs as nobody.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "devices/helper_drives.h"
#include "devices/helper_protocol.h"
#include "platform/message_socket.h"

namespace velkora::testing {

class HelperProcess {
 public:
  static std::optional<HelperProcess> Start(const std::string& devicePath, std::string* error = nullptr);
  HelperProcess(HelperProcess&& other) noexcept;
  HelperProcess& operator=(HelperProcess&&) = delete;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  // Closes the program's end and waits for the helper.
  ~HelperProcess();

  const std::string& DevicePath() const { return devicePath_; }
  platform::MessageSocket& Socket() { return *socket_; }
  // The program's end, for the program's helper starter.
  StartedHelper Hand();
  // Closes this process's copy of the program's end: from now on only the
  // program that was handed it holds the line.
  void LetGo() { socket_.reset(); }
  void Signal(int signal) const;
  // The helper's exit status once it has ended; nothing while it still runs
  // after `patience`.
  std::optional<int> WaitFor(std::chrono::milliseconds patience);

 private:
  HelperProcess() = default;
  std::string devicePath_;
  std::optional<platform::MessageSocket> socket_;
  int pid_ = -1;
};

// Hands the program the helpers the test started, by drive path; a drive
// without one is refused.
HelperStarter PreStarted(std::map<std::string, HelperProcess*> helpers);

// Reads one reply of the helper; nothing when the line ended or what came
// was not one well-formed reply.
std::optional<HelperReply> ReadReply(platform::MessageSocket& socket, platform::OwnedDescriptor* descriptor = nullptr);
// Sends a request and reads replies up to its Done or Refused.
std::optional<HelperReply> Ask(platform::MessageSocket& socket, const HelperRequest& request,
                               platform::OwnedDescriptor* descriptor = nullptr);
bool IsReply(const std::optional<HelperReply>& reply, HelperReplyKind kind);

}  // namespace velkora::testing
