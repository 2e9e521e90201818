#include "platform/mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <span>
#include <sstream>

#include "platform/sysfs.h"

namespace velkora::platform {
namespace {

// The kernel writes blanks, tabs, line breaks and backslashes as \ooo.
std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        plain += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

std::vector<std::string> SplitOptions(const std::string& options) {
  std::vector<std::string> parts;
  std::stringstream stream(options);
  for (std::string part; std::getline(stream, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

struct NamedFlag {
  const char* name;
  unsigned long flag;
};

// What one mount may have of its own, as mountinfo lists it for the mount.
constexpr NamedFlag kMountFlags[] = {
    {"ro", MS_RDONLY},         {"nosuid", MS_NOSUID},           {"nodev", MS_NODEV},
    {"noexec", MS_NOEXEC},     {"noatime", MS_NOATIME},         {"nodiratime", MS_NODIRATIME},
    {"relatime", MS_RELATIME}, {"strictatime", MS_STRICTATIME}, {"nosymfollow", MS_NOSYMFOLLOW},
};
// What the file system has for all its mounts, listed among its own options.
constexpr NamedFlag kFileSystemFlags[] = {
    {"sync", MS_SYNCHRONOUS},
    {"dirsync", MS_DIRSYNC},
    {"lazytime", MS_LAZYTIME},
    {"mand", MS_MANDLOCK},
};

const NamedFlag* FlagNamed(std::span<const NamedFlag> flags, const std::string& name) {
  for (const NamedFlag& named : flags)
    if (name == named.name) return &named;
  return nullptr;
}

unsigned long FlagsIn(std::span<const NamedFlag> flags, const std::string& options) {
  unsigned long found = 0;
  for (const std::string& option : SplitOptions(options))
    if (const NamedFlag* named = FlagNamed(flags, option)) found |= named->flag;
  return found;
}

// The kernel lists no strictatime: a mount without noatime or relatime has
// it, and mount(2) would turn its absence into relatime.
unsigned long MountFlagsOf(const std::string& mountOptions) {
  const unsigned long flags = FlagsIn(kMountFlags, mountOptions);
  return (flags & (MS_NOATIME | MS_RELATIME)) ? flags : flags | MS_STRICTATIME;
}

unsigned long FileSystemFlagsOf(const std::string& superOptions) { return FlagsIn(kFileSystemFlags, superOptions); }

// The file system's own options, for its driver; read-only or not is the
// mount's flag, and the flags of the file system go as flags.
std::string FileSystemData(const std::string& superOptions) {
  std::string data;
  for (const std::string& option : SplitOptions(superOptions)) {
    if (option == "rw" || option == "ro" || FlagNamed(kFileSystemFlags, option)) continue;
    if (!data.empty()) data += ',';
    data += option;
  }
  return data;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& text) {
  std::vector<MountEntry> table;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    MountEntry entry;
    std::string device, root, point, field;
    if (!(fields >> entry.id >> entry.parentId >> device >> root >> point >> entry.mountOptions)) continue;
    while (fields >> field && field != "-") {
    }
    std::string source;
    if (!(fields >> entry.fsType >> source)) continue;
    fields >> entry.superOptions;
    entry.device = ParseDeviceNumber(device).value_or(0);
    entry.root = Unescape(root);
    entry.mountPoint = Unescape(point);
    entry.source = Unescape(source);
    table.push_back(std::move(entry));
  }
  return table;
}

std::vector<MountEntry> ReadMountTable(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseMountTable(text.str());
}

std::vector<std::string> ReadActiveSwaps(const std::string& path) {
  std::vector<std::string> swaps;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    if (fields >> name) swaps.push_back(Unescape(name));
  }
  return swaps;
}

int Unmount(const std::string& mountPoint) { return ::umount2(mountPoint.c_str(), 0) == 0 ? 0 : errno; }

namespace {

// The names of a path's steps; nothing for a step that goes back or stays.
std::optional<std::vector<std::string>> StepNames(const std::string& path) {
  std::vector<std::string> names;
  std::stringstream stream(path);
  for (std::string name; std::getline(stream, name, '/');) {
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::nullopt;
    names.push_back(name);
  }
  return names;
}

// A folder on the way must be a folder; the last step may also be a file (a
// file's bind mount). A link is never either.
std::optional<FolderStep> StepOf(const OwnedDescriptor& opened, bool last) {
  struct stat st {};
  if (!opened || ::fstat(opened.Get(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) && !(last && S_ISREG(st.st_mode))) return std::nullopt;
  return FolderStep{st.st_dev, st.st_ino};
}

// O_PATH with O_NOFOLLOW opens a link as itself, which StepOf then refuses.
OwnedDescriptor OpenStep(int folder, const std::string& name) {
  return OwnedDescriptor(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// The mount point reached from "/" one name at a time, kept open with the
// folder it is in: mounting onto the descriptor mounts exactly there.
struct ReachedPoint {
  OwnedDescriptor parent;
  OwnedDescriptor point;
  std::string name;
  std::vector<FolderStep> steps;
};

std::optional<ReachedPoint> Reach(const std::string& path, const std::vector<FolderStep>* expected) {
  const std::optional<std::vector<std::string>> names = StepNames(path);
  if (!names || path.empty() || path.front() != '/') return std::nullopt;
  ReachedPoint reached;
  reached.point = OwnedDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; i <= names->size(); ++i) {
    const std::optional<FolderStep> step = StepOf(reached.point, i == names->size());
    if (!step) return std::nullopt;
    if (expected && (expected->size() <= reached.steps.size() || (*expected)[reached.steps.size()] != *step))
      return std::nullopt;
    reached.steps.push_back(*step);
    if (i == names->size()) break;
    reached.name = (*names)[i];
    reached.parent = std::move(reached.point);
    reached.point = OpenStep(reached.parent.Get(), reached.name);
  }
  if (expected && expected->size() != reached.steps.size()) return std::nullopt;
  return reached;
}

// A descriptor as a path the mount calls take: the magic link of /proc
// leads to exactly the file it is open on, whatever now bears its name.
std::string PathOf(const OwnedDescriptor& opened) { return "/proc/self/fd/" + std::to_string(opened.Get()); }

// The part of a mounted file system at `root` inside it, reached as a mount
// point is.
OwnedDescriptor PartOf(const OwnedDescriptor& fileSystemRoot, const std::string& root) {
  const std::optional<std::vector<std::string>> names = StepNames(root);
  if (!names) return {};
  OwnedDescriptor part(::fcntl(fileSystemRoot.Get(), F_DUPFD_CLOEXEC, 3));
  for (size_t i = 0; i < names->size(); ++i) {
    if (!StepOf(part, false)) return {};
    part = OpenStep(part.Get(), (*names)[i]);
  }
  return StepOf(part, true) ? std::move(part) : OwnedDescriptor();
}

int MountDevice(const MountEntry& entry, const std::string& devicePath, const std::string& target) {
  const unsigned long flags = MountFlagsOf(entry.mountOptions) | FileSystemFlagsOf(entry.superOptions);
  const std::string data = FileSystemData(entry.superOptions);
  if (::mount(devicePath.c_str(), target.c_str(), entry.fsType.c_str(), flags, data.empty() ? nullptr : data.c_str()) ==
      0)
    return 0;
  // Some options the kernel lists are not options it takes back.
  if (errno != EINVAL || data.empty()) return errno;
  return ::mount(devicePath.c_str(), target.c_str(), entry.fsType.c_str(), flags, nullptr) == 0 ? 0 : errno;
}

}  // namespace

std::optional<FolderTrail> TrailOf(const std::string& path) {
  std::optional<ReachedPoint> reached = Reach(path, nullptr);
  if (!reached) return std::nullopt;
  return FolderTrail{path, std::move(reached->steps)};
}

MountAgainResult MountAgain(const MountEntry& entry, const FolderTrail& where, const std::string& devicePath,
                            const OwnedDescriptor* bindOf) {
  MountAgainResult result;
  std::optional<ReachedPoint> point = Reach(where.path, &where.steps);
  // "/" itself is never a mount point of a drive that may be taken.
  if (!point || !point->parent) {
    result.pointReplaced = true;
    return result;
  }
  const std::string target = PathOf(point->point);
  if (bindOf) {
    const OwnedDescriptor part = PartOf(*bindOf, entry.root);
    if (!part) {
      result.error = ENOENT;
      return result;
    }
    if (::mount(PathOf(part).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      result.error = errno;
      return result;
    }
  } else if ((result.error = MountDevice(entry, devicePath, target)) != 0) {
    return result;
  }
  // Looked up by name in the folder it is in, the point now leads into the new mount.
  result.root = OpenStep(point->parent.Get(), point->name);
  // A bind takes its flags only from a remount of it.
  const unsigned long flags = MountFlagsOf(entry.mountOptions);
  if (bindOf && ::mount(nullptr, PathOf(result.root).c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) != 0)
    result.error = errno;
  return result;
}

}  // namespace velkora::platform
