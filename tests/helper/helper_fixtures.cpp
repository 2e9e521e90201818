/*
 * Runs the helper as a child process on one end of a socket pair and gives the tests the other
 * end. Start makes the pair and the child, ReadReply takes one message off the line, and Ask sends
 * a request and reads on to the final answer. The socket and the process id move together from
 * owner to owner. WaitFor sets the id to -1 once it has reaped the child, so the destructor does
 * not wait for it again.
 */
#include "helper_fixtures.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/child_process.h"

namespace velkora::testing {

std::optional<HelperProcess> HelperProcess::Start(const std::string& devicePath, std::string* error) {
  int code = 0;
  auto ends = platform::MessageSocket::Pair(&code);
  if (!ends) {
    if (error) *error = std::string("socketpair: ") + std::strerror(code);
    return std::nullopt;
  }
  const platform::StartedProgram started =
      platform::StartProgram({VELKORA_HELPER_PATH, devicePath}, ends->second.Descriptor());
  if (started.pid < 0) {
    if (error) *error = std::string("starting velkora-helper: ") + std::strerror(started.error);
    return std::nullopt;
  }
  HelperProcess helper;
  helper.devicePath_ = devicePath;
  helper.socket_.emplace(std::move(ends->first));
  helper.pid_ = started.pid;
  // ends goes out of scope here, and with it this process's copy of the helper's end, so a read
  // can notice that the helper is gone.
  return helper;
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : devicePath_(std::move(other.devicePath_)),
      socket_(std::move(other.socket_)),
      pid_(std::exchange(other.pid_, -1)) {
  // A moved-from optional still holds a value, so it is emptied by hand.
  other.socket_.reset();
}

HelperProcess::~HelperProcess() {
  // The line closes first: the helper ends when it does, and waiting before that could block for
  // good.
  socket_.reset();
  if (pid_ > 0) platform::WaitForProgram(pid_);
}

void HelperProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

StartedHelper HelperProcess::Hand() { return StartedHelper{std::move(*socket_), -1}; }

std::optional<int> HelperProcess::WaitFor(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (pid_ > 0) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      // Once reaped, the id may go to another process, so Signal must not use it again.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

HelperStarter PreStarted(std::map<std::string, HelperProcess*> helpers) {
  // The map is copied but the helpers are not: they must outlive the starter.
  return [helpers](const std::string& devicePath) -> Result<StartedHelper> {
    const auto found = helpers.find(devicePath);
    if (found == helpers.end()) return Failure{EACCES, devicePath + ": no helper was started for it"};
    return found->second->Hand();
  };
}

std::optional<HelperReply> ReadReply(platform::MessageSocket& socket, platform::OwnedDescriptor* descriptor) {
  HelperReply reply;
  platform::Received received;
  do {
    received = socket.Receive(&reply, sizeof reply);
  } while (received.arrival == platform::Arrival::Failed && received.error == EINTR);
  if (received.arrival != platform::Arrival::Message || !IsWellFormed(reply)) return std::nullopt;
  if (descriptor) *descriptor = std::move(received.descriptor);
  return reply;
}

std::optional<HelperReply> Ask(platform::MessageSocket& socket, const HelperRequest& request,
                               platform::OwnedDescriptor* descriptor) {
  if (socket.Send(&request, sizeof request) != 0) return std::nullopt;
  for (;;) {
    // A well-formed reply replaces *descriptor, so it ends up with what the last such reply
    // carried.
    std::optional<HelperReply> reply = ReadReply(socket, descriptor);
    if (!reply || reply->kind == static_cast<uint16_t>(HelperReplyKind::Done) ||
        reply->kind == static_cast<uint16_t>(HelperReplyKind::Refused))
      return reply;
  }
}

bool IsReply(const std::optional<HelperReply>& reply, HelperReplyKind kind) {
  return reply && reply->kind == static_cast<uint16_t>(kind);
}

}  // namespace velkora::testing
