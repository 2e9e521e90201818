/*
 * Wraps POSIX calls for the environment, the kernel's name, small files and folders. Failures come
 * back as values: an empty optional or string, false, or an errno code where 0 means success. The
 * functions keep no state between calls, and descriptors opened here are closed before returning.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velkora::platform {
namespace {

// Writes everything, going on after partial writes and interruptions.
int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write moved nothing, so `done` stands and the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A zero count sets no errno and would repeat forever, hence EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

std::string OperatingSystemName() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.sysname;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK lets a FIFO without a writer open at once; the S_ISREG test then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> content;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= maxBytes) {
    // An empty file thus yields an empty string, distinct from nothing.
    content.emplace();
    char block[128];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        content.reset();
        break;
      }
      if (n == 0 || content->size() + static_cast<size_t>(n) > maxBytes) break;
      content->append(block, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

int ReplaceSmallFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes);
  // Close can report a delayed write error; an earlier one takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int MakeFolders(const std::string& path) {
  // Searching from index 1 skips the root slash: "/a/b" makes "/a", then "/a/b" once no slash is
  // left.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CheckFileCanBeCreated(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return EEXIST;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}

}  // namespace velkora::platform
