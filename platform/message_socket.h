#pragma once
// A private line between two processes that carries whole messages of a fixed
// size, and open descriptors with them: one end of a connected pair of Unix
// sockets of the kind that keeps message boundaries (SOCK_SEQPACKET). Whatever
// arrives that is not exactly one message of the size asked for is said so,
// never cut up or joined.
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/owned_descriptor.h"

namespace velkora::platform {

enum class Arrival {
  Message,    // exactly one message of the size asked for
  Closed,     // the other end has gone
  WrongSize,  // a message shorter or longer than asked for, or with more than one descriptor
  Failed,     // the system refused; see error
};

struct Received {
  Arrival arrival = Arrival::Failed;
  OwnedDescriptor descriptor;  // the descriptor that came with the message, if any
  int error = 0;
};

class MessageSocket {
 public:
  // A connected pair; nothing with *error set when the system refuses.
  static std::optional<std::pair<MessageSocket, MessageSocket>> Pair(int* error);
  // Takes over a descriptor the process was given (a helper's standard
  // input); nothing, with *error set, when it is not such a socket.
  static std::optional<MessageSocket> Adopt(OwnedDescriptor descriptor, int* error);

  MessageSocket(MessageSocket&&) noexcept = default;
  MessageSocket& operator=(MessageSocket&&) noexcept = default;

  // Sends `size` bytes as one message, with `attached` (when it is open)
  // passed along. Returns 0 or the error code (EPIPE once the other end has gone).
  int Send(const void* data, size_t size, int attached = -1);
  // Waits for one message. A signal whose handler does not restart calls
  // ends the wait: Failed with EINTR.
  Received Receive(void* data, size_t size);
  // From now on a send that cannot go out within `seconds` (the other end
  // reads nothing) fails with EAGAIN instead of waiting for ever.
  int LimitSendWait(int seconds);
  // Ends this side: the other end then receives Closed.
  void Close() { socket_.Close(); }
  int Descriptor() const { return socket_.Get(); }

 private:
  explicit MessageSocket(OwnedDescriptor socket) : socket_(std::move(socket)) {}
  OwnedDescriptor socket_;
};

}  // namespace velkora::platform
