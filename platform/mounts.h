#pragma once
// Linux only.
// Mounted file systems and active swap areas, as the kernel lists them, and
// the unmount and mount calls that volume locking makes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/owned_descriptor.h"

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
// The same of the table's text; lines it cannot read are left out.
std::vector<MountEntry> ParseMountTable(const std::string& text);

// The device paths (or files) of the active swap areas.
std::vector<std::string> ReadActiveSwaps(const std::string& path = "/proc/swaps");

// umount2 without MNT_DETACH or MNT_FORCE: 0, or the error (EBUSY while files are open).
int Unmount(const std::string& mountPoint);

// A mount point as it was found: the device and inode of every folder on the
// way from "/" to it and of the mount point itself, each step taken without
// following a link. Whoever owns a folder on that way can put a link or
// another folder in its place while the file system is off; mounting again
// onto the trail, never onto the path, keeps root from mounting anywhere else.
struct FolderStep {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderStep&) const = default;
};
struct FolderTrail {
  std::string path;
  std::vector<FolderStep> steps;
};

// The trail of the mount point at that absolute path now (a folder, or a
// file for a file's bind mount); nothing when a step is a link, "." or "..",
// or cannot be reached.
std::optional<FolderTrail> TrailOf(const std::string& path);

// What mounting again came to: 0 or the system's code, or that the mount
// point is no longer the one of its trail (then nothing was mounted).
struct MountAgainResult {
  int error = 0;
  bool pointReplaced = false;
  OwnedDescriptor root;  // the root of the new mount, for binds of its parts
  bool Ok() const { return error == 0 && !pointReplaced; }
};

// Mounts again what an entry described, with its per-mount and file system
// options, onto the mount point of the trail, reached again step by step
// without following links and only while every step is the one recorded: the
// device itself, or, when bindOf is given (the root of the file system
// mounted again before), a bind of the part entry.root of it, reached the same
// way inside it.
MountAgainResult MountAgain(const MountEntry& entry, const FolderTrail& where, const std::string& devicePath,
                            const OwnedDescriptor* bindOf);

}  // namespace velkora::platform
