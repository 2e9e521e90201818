#include "platform/mounts.h"

#include <sys/mount.h>

#include <cerrno>
#include <fstream>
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

unsigned long MountFlagsOf(const std::string& options) {
  unsigned long flags = 0;
  for (const std::string& option : SplitOptions(options)) {
    if (option == "ro") flags |= MS_RDONLY;
    if (option == "nosuid") flags |= MS_NOSUID;
    if (option == "nodev") flags |= MS_NODEV;
    if (option == "noexec") flags |= MS_NOEXEC;
    if (option == "noatime") flags |= MS_NOATIME;
    if (option == "nodiratime") flags |= MS_NODIRATIME;
    if (option == "relatime") flags |= MS_RELATIME;
    if (option == "strictatime") flags |= MS_STRICTATIME;
    if (option == "sync") flags |= MS_SYNCHRONOUS;
    if (option == "dirsync") flags |= MS_DIRSYNC;
    if (option == "lazytime") flags |= MS_LAZYTIME;
  }
  return flags;
}

// The file system's own options; read-only or not is the mount's flag.
std::string FileSystemData(const std::string& superOptions) {
  std::string data;
  for (const std::string& option : SplitOptions(superOptions)) {
    if (option == "rw" || option == "ro") continue;
    if (!data.empty()) data += ',';
    data += option;
  }
  return data;
}

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& path) {
  std::vector<MountEntry> table;
  std::ifstream in(path);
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

int MountAgain(const MountEntry& entry, const std::string& devicePath, const std::string& bindFrom) {
  const unsigned long flags = MountFlagsOf(entry.mountOptions);
  if (!bindFrom.empty()) {
    if (::mount(bindFrom.c_str(), entry.mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) return errno;
    if (flags == 0) return 0;
    return ::mount(nullptr, entry.mountPoint.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0 ? 0 : errno;
  }
  const std::string data = FileSystemData(entry.superOptions);
  if (::mount(devicePath.c_str(), entry.mountPoint.c_str(), entry.fsType.c_str(), flags,
              data.empty() ? nullptr : data.c_str()) == 0)
    return 0;
  // Some options the kernel lists are not options it takes back.
  if (errno != EINVAL || data.empty()) return errno;
  return ::mount(devicePath.c_str(), entry.mountPoint.c_str(), entry.fsType.c_str(), flags, nullptr) == 0 ? 0 : errno;
}

}  // namespace velkora::platform
