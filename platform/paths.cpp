/*
 * Classifies what a path names, syncs the folder that holds it, and makes paths absolute for
 * display. Failures come back as values: a kind, an errno code or the path unchanged.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace velkora::platform {

PathKind PathKindOf(const std::string& path, FollowLinks follow) {
  struct stat st {};
  const int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // Any failure counts as Missing, also a folder on the way that may not be searched.
  if (rc != 0) return PathKind::Missing;
  // Reached only with FollowLinks::No, since stat reports a link's target.
  if (S_ISLNK(st.st_mode)) return PathKind::SymbolicLink;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISBLK(st.st_mode)) return PathKind::BlockDevice;
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  return PathKind::Other;
}

int SyncParentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "disk.img" gives ".", "/disk.img" gives "/", and "/a/disk.img" gives "/a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Taken before close, which may overwrite errno.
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
