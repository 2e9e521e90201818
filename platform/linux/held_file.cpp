#include "platform/held_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

#include "platform/errors.h"
#include "platform/owned_descriptor.h"

namespace velkora::platform {

namespace {

// Temporary files are named after the file they replace, so that what a
// killed process left can be told from anything else in the folder.
constexpr std::string_view kTemporaryMark = ".velkora-new-";
constexpr int kTemporaryDigits = 6;
// A file renamed over between our open and our lock is opened again, a few
// times: the process that renamed it holds the new one anyway.
constexpr int kOpenAttempts = 8;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder, reached without following any link on the way; open for
// reading, so that it can be listed and flushed.
OwnedDescriptor OpenFolderWithoutLinks(const std::string& folder) {
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return OwnedDescriptor(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how)));
}

bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(int fd, int folder, const std::string& name) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool LockedForUs(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

struct HeldFile::Parts {
  OwnedDescriptor folder;
  OwnedDescriptor file;
  std::string name;
};

HeldFile::HeldFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HeldFile::~HeldFile() = default;

HeldFileOpen HeldFile::OpenExisting(const std::string& path) {
  auto parts = std::make_unique<Parts>();
  parts->folder = OpenFolderWithoutLinks(FolderOf(path));
  if (!parts->folder) return {nullptr, errno};
  parts->name = NameOf(path);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    OwnedDescriptor file(
        ::openat(parts->folder.Get(), parts->name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return {nullptr, errno};
    if (!IsRegularFile(file.Get())) return {nullptr, kErrorFileExists};
    if (!LockedForUs(file.Get())) return {nullptr, errno == EWOULDBLOCK ? kErrorHeldElsewhere : errno};
    // Locked, but perhaps a file that was renamed over meanwhile: only the
    // one that still bears the name counts.
    if (SameFile(file.Get(), parts->folder.Get(), parts->name)) {
      parts->file = std::move(file);
      return {std::unique_ptr<HeldFile>(new HeldFile(std::move(parts))), 0};
    }
  }
  return {nullptr, kErrorHeldElsewhere};
}

HeldFileOpen HeldFile::CreateNew(const std::string& path, const std::string& bytes) {
  auto parts = std::make_unique<Parts>();
  parts->folder = OpenFolderWithoutLinks(FolderOf(path));
  if (!parts->folder) return {nullptr, errno};
  parts->name = NameOf(path);
  // Private: a map tells where a disk could not be read, and a program run
  // as root writes it.
  parts->file = OwnedDescriptor(::openat(parts->folder.Get(), parts->name.c_str(),
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!parts->file) return {nullptr, errno};
  std::unique_ptr<HeldFile> held(new HeldFile(std::move(parts)));
  int error = LockedForUs(held->parts_->file.Get()) ? 0 : errno;
  if (error == 0) error = WriteAll(held->parts_->file.Get(), bytes);
  if (error == 0 && ::fdatasync(held->parts_->file.Get()) != 0) error = errno;
  if (error == 0 && ::fsync(held->parts_->folder.Get()) != 0) error = errno;
  if (error == 0) return {std::move(held), 0};
  held->Remove();
  return {nullptr, error};
}

std::optional<std::string> HeldFile::ReadAll(size_t maxBytes) {
  std::string content;
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(parts_->file.Get(), block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    if (content.size() + static_cast<size_t>(n) > maxBytes) return std::nullopt;
    content.append(block, static_cast<size_t>(n));
    at += n;
  }
}

int HeldFile::Replace(const std::string& bytes) {
  // The new file is named after ours, so a leftover can be found again.
  std::string temporary = "." + parts_->name + std::string(kTemporaryMark) + std::string(kTemporaryDigits, 'X');
  const int folder = parts_->folder.Get();
  std::random_device random;
  OwnedDescriptor made;
  for (int attempt = 0; attempt < 100 && !made; ++attempt) {
    for (size_t i = temporary.size() - kTemporaryDigits; i < temporary.size(); ++i)
      temporary[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
    made = OwnedDescriptor(
        ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!made && errno != EEXIST) return errno;
  }
  if (!made) return EEXIST;
  int error = LockedForUs(made.Get()) ? 0 : errno;
  if (error == 0) error = WriteAll(made.Get(), bytes);
  if (error == 0 && ::fdatasync(made.Get()) != 0) error = errno;
  // renameat replaces the name itself and never follows a link put there since.
  if (error == 0 && ::renameat(folder, temporary.c_str(), folder, parts_->name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
  }
  parts_->file = std::move(made);
  return 0;
}

void HeldFile::RemoveLeftovers() {
  const std::string prefix = "." + parts_->name + std::string(kTemporaryMark);
  const int listing = ::fcntl(parts_->folder.Get(), F_DUPFD_CLOEXEC, 3);
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  ::rewinddir(folder);  // the listing shares its position with the held folder
  const uid_t us = ::geteuid();
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kTemporaryDigits || name.substr(0, prefix.size()) != prefix) continue;
    struct stat st {};
    // Only a regular file that this user made: never someone else's file.
    if (::fstatat(parts_->folder.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != us)
      continue;
    ::unlinkat(parts_->folder.Get(), entry->d_name, 0);
  }
  ::closedir(folder);
}

void HeldFile::Remove() {
  if (SameFile(parts_->file.Get(), parts_->folder.Get(), parts_->name))
    ::unlinkat(parts_->folder.Get(), parts_->name.c_str(), 0);
  ::fsync(parts_->folder.Get());
}

}  // namespace velkora::platform
