/*
 * Reads small kernel files, directories and links below one root. The text readers build on each
 * other: ReadNumber parses what ReadText trimmed, ReadText trims what ReadBytes returned, and
 * ReadBytes leaves the loop to ReadWhole. An error code set at the bottom passes up unchanged, and
 * ReadNumber adds EINVAL for text that is no number.
 */
#include "platform/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace velkora::platform {
namespace {

// Reads until read returns 0 instead of asking for the size first, because the size sysfs reports
// for a file is not the length of its content. On success *error becomes 0, so an empty file
// differs from a failed read.
std::optional<std::string> ReadWhole(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      if (error) *error = errno;
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  if (error) *error = 0;
  return bytes;
}

}  // namespace

std::string Sysfs::PathOf(const std::string& relative) const { return root_ + "/" + relative; }

std::optional<std::string> Sysfs::ReadBytes(const std::string& relative, int* error) const {
  return ReadWhole(PathOf(relative), error);
}

std::optional<std::string> Sysfs::ReadText(const std::string& relative, int* error) const {
  std::optional<std::string> text = ReadBytes(relative, error);
  while (text && !text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return text;
}

std::optional<int64_t> Sysfs::ReadNumber(const std::string& relative, int* error) const {
  const std::optional<std::string> text = ReadText(relative, error);
  if (!text) return std::nullopt;
  int64_t value = 0;
  const auto [end, failure] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The number must fill the whole text: "512" passes, while "512 kB", an empty text or a value
  // beyond 64 bits gives EINVAL.
  if (failure != std::errc() || end != text->data() + text->size()) {
    if (error) *error = EINVAL;
    return std::nullopt;
  }
  return value;
}

bool Sysfs::Exists(const std::string& relative) const {
  struct stat st {};
  return ::stat(PathOf(relative).c_str(), &st) == 0;
}

std::vector<std::string> Sysfs::List(const std::string& relative) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(PathOf(relative).c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> Sysfs::LinkName(const std::string& relative) const {
  char target[PATH_MAX];
  // readlink adds no terminator, so the returned length alone marks where the target ends.
  const ssize_t n = ::readlink(PathOf(relative).c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  const std::string text(target, static_cast<size_t>(n));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole target.
  return text.substr(text.rfind('/') + 1);
}

std::vector<std::string> Sysfs::ResolvedChain(const std::string& relative) const {
  std::vector<std::string> chain;
  char* resolvedRoot = ::realpath(root_.c_str(), nullptr);
  char* resolved = ::realpath(PathOf(relative).c_str(), nullptr);
  if (resolvedRoot && resolved) {
    const std::string base = std::string(resolvedRoot) + "/";
    std::string path = resolved;
    // With root "/sys" and an entry resolving to "/sys/devices/x/sdb", this collects
    // "devices/x/sdb", "devices/x" and "devices", then stops at "/sys", which is shorter than the
    // base. The base's trailing slash keeps a sibling such as "/system" from matching.
    while (path.size() > base.size() && path.compare(0, base.size(), base) == 0) {
      chain.push_back(path.substr(base.size()));
      path.erase(path.rfind('/'));
    }
  }
  std::free(resolvedRoot);
  std::free(resolved);
  return chain;
}

std::string DeviceNumberText(uint64_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// "8:16" becomes major 8, minor 16. Each side of the colon must begin with a digit; a missing
// colon or an empty side gives nothing.
std::optional<uint64_t> ParseDeviceNumber(const std::string& text) {
  unsigned majorNumber = 0, minorNumber = 0;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (std::from_chars(begin, begin + colon, majorNumber).ec != std::errc() ||
      std::from_chars(begin + colon + 1, end, minorNumber).ec != std::errc())
    return std::nullopt;
  return makedev(majorNumber, minorNumber);
}

}  // namespace velkora::platform
