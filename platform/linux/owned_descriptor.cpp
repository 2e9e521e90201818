/*
 * Keeps a descriptor with one owner, -1 meaning none, and writes buffers whole despite short or
 * interrupted writes.
 */
#include "platform/owned_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace velkora::platform {

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OwnedDescriptor::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO, since retrying it could loop forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace velkora::platform
