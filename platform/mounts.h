#pragma once
// Linux only.
// Mounted file systems and active swap areas, as the kernel lists them, and
// the unmount and mount calls that volume locking makes.
#include <cstdint>
#include <string>
#include <vector>

namespace velkora::platform {

// One line of /proc/self/mountinfo.
struct MountEntry {
  int id = 0;
  int parentId = 0;
  uint64_t device = 0;     // major:minor of the mounted device
  std::string root;        // the part of the file system mounted here ("/" unless a bind mount)
  std::string mountPoint;  // escapes undone
  std::string mountOptions;
  std::string fsType;
  std::string source;
  std::string superOptions;
};

// The mount table in the kernel's order (parents before what is mounted on them).
std::vector<MountEntry> ReadMountTable(const std::string& path = "/proc/self/mountinfo");

// The device paths (or files) of the active swap areas.
std::vector<std::string> ReadActiveSwaps(const std::string& path = "/proc/swaps");

// umount2 without MNT_DETACH or MNT_FORCE: 0, or the error (EBUSY while files are open).
int Unmount(const std::string& mountPoint);

// Mounts again what an entry described, with its per-mount and file system
// options: the device itself, or, when bindFrom is given, a bind of that
// directory. Returns 0 or the error code.
int MountAgain(const MountEntry& entry, const std::string& devicePath, const std::string& bindFrom);

}  // namespace velkora::platform
