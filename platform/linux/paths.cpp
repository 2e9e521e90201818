/*
 * Answers questions about paths through the file system as it is at the moment of the call,
 * keeping no state between calls. Failures come back as errno values or as a plain fallback
 * result, so callers need not catch file system errors.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace velkora::platform {

const bool kBackslashSeparatesFolders = false;
const char kFolderSeparators[] = "/";

PathKind PathKindOf(const std::string& path, FollowLinks follow) {
  struct stat st {};
  const int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // Any failure counts as missing, including a denied folder or, when links are followed, a link
  // that leads nowhere.
  if (rc != 0) return PathKind::Missing;
  if (S_ISLNK(st.st_mode)) return PathKind::SymbolicLink;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISBLK(st.st_mode)) return PathKind::BlockDevice;
  if (S_ISCHR(st.st_mode)) return PathKind::CharacterDevice;
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  return PathKind::Other;
}

namespace {

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

}  // namespace

int WriteAccessError(const std::string& path) {
  // AT_EACCESS asks for the effective user, as an open would; by default the real user is checked.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool IsInDeviceFolder(const std::string& path) {
  std::error_code error;
  // Only the folder is resolved, so a link standing in /dev counts by its own place, not by its
  // target's.
  const std::string folder = std::filesystem::canonical(FolderOf(path), error).string();
  if (error || (folder != "/dev" && !folder.starts_with("/dev/"))) return false;
  // /dev/shm and the like are file systems of their own, made for files.
  return SameFileSystem(folder, "/dev");
}

int SyncParentDirectory(const std::string& path) {
  const std::string folder = FolderOf(path);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Taken before the close, which may change errno.
  const int code = rc == 0 ? 0 : errno;
  ::close(fd);
  return code;
}

std::string AbsoluteFormOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

}  // namespace velkora::platform
