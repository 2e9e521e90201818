/*
 * Carries messages of an agreed size, each with at most one file descriptor, over Unix
 * SOCK_SEQPACKET sockets, where the kernel keeps message boundaries. An end comes from a fresh
 * pair or from an inherited descriptor, whose kind is checked first. Both sides have to know the
 * size beforehand, since a message of another length is reported as such and not as a message.
 */
#include "platform/message_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velkora::platform {
namespace {

// Room for two descriptors, so that a message with more than one shows as such.
constexpr size_t kDescriptorsLooked = 2;

// Every descriptor that came with a message, owned at once so that none leaks.
std::vector<OwnedDescriptor> TakeDescriptors(msghdr& message) {
  std::vector<OwnedDescriptor> taken;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length counts the header too, so that comes off first: on 64-bit Linux 24 bytes are 16
    // of header and 8 of data, two descriptors.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      // Copied as bytes, because the data of a control message need not be aligned for an int.
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      taken.emplace_back(fd);
    }
  }
  return taken;
}

int SocketOption(int fd, int option, int* value) {
  socklen_t length = sizeof *value;
  return ::getsockopt(fd, SOL_SOCKET, option, value, &length) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::pair<MessageSocket, MessageSocket>> MessageSocket::Pair(int* error) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = errno;
    return std::nullopt;
  }
  *error = 0;
  return std::make_pair(MessageSocket(OwnedDescriptor(fds[0])), MessageSocket(OwnedDescriptor(fds[1])));
}

std::optional<MessageSocket> MessageSocket::Adopt(OwnedDescriptor descriptor, int* error) {
  int domain = 0, type = 0;
  if ((*error = SocketOption(descriptor.Get(), SO_DOMAIN, &domain)) != 0) return std::nullopt;
  if ((*error = SocketOption(descriptor.Get(), SO_TYPE, &type)) != 0) return std::nullopt;
  if (domain != AF_UNIX || type != SOCK_SEQPACKET) {
    *error = EPROTOTYPE;
    return std::nullopt;
  }
  // Nothing this process starts may inherit the line.
  const int flags = ::fcntl(descriptor.Get(), F_GETFD);
  if (flags < 0 || ::fcntl(descriptor.Get(), F_SETFD, flags | FD_CLOEXEC) != 0) {
    *error = errno;
    return std::nullopt;
  }
  return MessageSocket(std::move(descriptor));
}

int MessageSocket::Send(const void* data, size_t size, int attached) {
  iovec part{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // A negative number sends no control data at all. Otherwise the kernel gives the receiver a
  // duplicate, and the caller's own descriptor stays open.
  if (attached >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &attached, sizeof attached);
  }
  ssize_t sent;
  do {
    // A gone reader is an error code here, not a signal that ends the process.
    sent = ::sendmsg(socket_.Get(), &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  return static_cast<size_t>(sent) == size ? 0 : EMSGSIZE;
}

// Once the limit passes, a blocked Send returns EAGAIN; zero seconds means no limit.
int MessageSocket::LimitSendWait(int seconds) {
  const timeval limit{seconds, 0};
  return ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 ? 0 : errno;
}

Received MessageSocket::Receive(void* data, size_t size) {
  iovec part{data, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptorsLooked)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  Received received;
  // The flag marks arriving descriptors close-on-exec in the same step, leaving no gap in which
  // another thread could start a program that inherits them.
  const ssize_t length = ::recvmsg(socket_.Get(), &message, MSG_CMSG_CLOEXEC);
  if (length < 0) {
    received.error = errno;
    return received;
  }
  std::vector<OwnedDescriptor> descriptors = TakeDescriptors(message);
  // Length 0 stands for both a closed peer and an empty message, so an empty one without a
  // descriptor also counts as closed.
  if (length == 0 && descriptors.empty()) {
    received.arrival = Arrival::Closed;
    return received;
  }
  const bool cut = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  // The length alone can't show a message that was too long: 40 bytes read into 32 give a length
  // of 32, and only MSG_TRUNC tells.
  if (cut || static_cast<size_t>(length) != size || descriptors.size() > 1) {
    received.arrival = Arrival::WrongSize;
    return received;
  }
  received.arrival = Arrival::Message;
  if (!descriptors.empty()) received.descriptor = std::move(descriptors.front());
  return received;
}

}  // namespace velkora::platform
