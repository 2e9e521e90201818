#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/owned_descriptor.h"
#include "platform/stop_event.h"

namespace velkora::platform {

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string OperatingSystemName() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.sysname;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> content;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= maxBytes) {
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

NamedFileContent ReadNamedFile(const std::string& path, size_t maxBytes) {
  NamedFileContent read;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return read;
  if (!(S_ISREG(named.st_mode) || S_ISFIFO(named.st_mode))) {
    read.notAFile = true;
    return read;
  }
  // Opened without waiting, a FIFO then waits for its writer in a wait that
  // a stop ends: until a writer comes, the kernel says it is not ready.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || (opened.st_mode & S_IFMT) != (named.st_mode & S_IFMT)) {
    ::close(fd);
    return read;
  }
  if (S_ISREG(opened.st_mode) && static_cast<uint64_t>(opened.st_size) > maxBytes) {
    ::close(fd);
    read.tooLarge = true;
    return read;
  }
  const bool pipe = S_ISFIFO(opened.st_mode);
  std::string content;
  std::vector<char> block(size_t{1} << 16);
  for (;;) {
    if (pipe && WaitForDescriptor(fd, false) == Readiness::Stopped) {
      read.stopped = true;
      break;
    }
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) break;
    if (n == 0) {
      read.content = std::move(content);
      break;
    }
    if (content.size() + static_cast<size_t>(n) > maxBytes) {
      read.tooLarge = true;
      break;
    }
    content.append(block.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return read;
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new private file beside path, holding the bytes; its name, or empty with
// the error code.
std::string WriteTemporaryBeside(const std::string& path, const std::string& bytes, int& error) {
  std::string name = FolderOf(path) + "/.Velkora.XXXXXX";
  // O_EXCL underneath: a name planted in between, a link included, is never opened.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  error = WriteAll(fd, bytes);
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return name;
  ::unlink(name.c_str());
  return {};
}

}  // namespace

int ReplaceSmallFile(const std::string& path, const std::string& bytes) {
  // Only a regular file of ours is ever replaced: a link, a folder or a
  // device under the name stays as it is (a program run as root on a user's
  // folder must not write wherever a link points).
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return EEXIST;
  } else if (errno != ENOENT) {
    return errno;
  }
  int error = 0;
  const std::string temporary = WriteTemporaryBeside(path, bytes, error);
  if (temporary.empty()) return error;
  // rename replaces the name itself and never follows a link put there since.
  if (::rename(temporary.c_str(), path.c_str()) == 0) return 0;
  error = errno;
  ::unlink(temporary.c_str());
  return error;
}

int MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CheckFileCanBeCreated(const std::string& path) {
  // O_EXCL: a name taken in the meantime, a link included, is never opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}

}  // namespace velkora::platform
