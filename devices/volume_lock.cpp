/*
 * Takes the drives of a copy away from the rest of a Linux system and gives them back afterwards.
 * Locking a drive first reserves its nodes, then refuses the disk of the running system, unmounts
 * the volumes found on it and finally claims the disks; what was taken is recorded in reserved_
 * and locked_. The release works from those records: claims go first, file systems are mounted
 * again unless their drive was marked overwritten, and reservations end last. A failed lock undoes
 * nothing by itself, so the release has to follow it too. Drive numbers come from the shared
 * catalog, while mounts and swaps are read afresh by the methods that need them.
 */
#include "devices/volume_lock.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/copy_log.h"
#include "devices/drive_contents.h"
#include "devices/drive_enumeration.h"
#include "devices/drive_medium.h"
#include "platform/block_probe.h"
#include "platform/errors.h"

namespace velkora {
namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads the swap list at each call, so a caller sees the swaps active at that moment. The same
// name may occur twice in the result; ListVolumes removes repeats itself.
std::vector<std::string> ActiveSwapNames(const platform::Sysfs& sysfs, const VolumeSources& sources) {
  std::vector<std::string> names;
  for (const std::string& path : platform::ReadActiveSwaps(sources.swaps)) {
    // A swap file is no volume: the file system that holds it is.
    const std::optional<uint64_t> device = platform::BlockDeviceNumberOfPath(path);
    if (!device) continue;
    if (std::optional<std::string> name = BlockDeviceName(sysfs, *device)) names.push_back(*name);
  }
  return names;
}

// For "/mnt/usb" this is "/mnt", the part of the path that stays visible while the volume is
// mounted.
std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path(); }

// The mount point's trail, only when the way to it is still the one taken
// before it came off.
std::optional<platform::FolderTrail> TrailAfterUnmounting(const std::string& mountPoint,
                                                          const std::optional<platform::FolderTrail>& way) {
  std::optional<platform::FolderTrail> trail = platform::TrailOf(mountPoint);
  // The trail must be the earlier way plus exactly one step: with 2 steps before, it needs 3 now,
  // the first 2 equal. The size test also keeps std::equal from reading past the end of the trail.
  // Without a trail, MountAgain later leaves this mount off and reports its point as replaced.
  if (!trail || !way || trail->steps.size() != way->steps.size() + 1 ||
      !std::equal(way->steps.begin(), way->steps.end(), trail->steps.begin()))
    return std::nullopt;
  return trail;
}

// DismountVolume compares mounts by this number and not by name, because the mount table entries
// carry the device number.
std::optional<uint64_t> DeviceOfBlock(const platform::Sysfs& sysfs, const std::string& name) {
  return platform::ParseDeviceNumber(sysfs.ReadText("class/block/" + name + "/dev").value_or(""));
}

}  // namespace

Enumeration SystemDrives::ListSourceDrives(EndpointState& state) { return EnumerateSourceDrives(state, catalog_); }

Enumeration SystemDrives::ListTargetDrives(EndpointState& state) { return EnumerateTargetDrives(state, catalog_); }

DriveOverview SystemDrives::DescribeContents(const TDeviceTable& drive) {
  return DescribeDriveContents(platform::ProbeDriveContents(drive.DevicePath), drive.DevicePath, catalog_.Sysfs(),
                               sources_.mountTable, sources_.swaps);
}

// On the catalog every part of the process shares.
std::unique_ptr<DriveServices> MakeSystemDriveServices() {
  return std::make_unique<SystemDrives>(SystemDriveCatalog());
}

SystemDrives::~SystemDrives() {
  // A front end that ends between lock and release still gets its mounts back.
  if (HoldsAnything()) {
    struct Quiet final : DriveLog {
      void Detail(std::string_view) override {}
      void Untimed(std::string_view) override {}
    } quiet;
    // The list of mounts that could not be restored is dropped here, as nobody is left to show it
    // to.
    ReleaseLockedVolumes(quiet);
  }
}

std::vector<std::string> SystemDrives::ListVolumes() const {
  std::vector<std::string> names;
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(sources_.mountTable);
  // What is mounted on top comes first, so that it is unmounted first.
  for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
    // File systems without a block device (proc, tmpfs) have no name there.
    std::optional<std::string> name = BlockDeviceName(catalog_.Sysfs(), mount->device);
    // A volume mounted more than once keeps the place of its topmost mount. With sda1 on /a, sdb1
    // on /b and sda1 on /c, in that order, the result is sda1, sdb1; DismountVolume then takes off
    // both mounts of sda1 in one turn.
    if (name && !Contains(names, *name)) names.push_back(*name);
  }
  // Swaps join the list so that a drive with active swap is noticed when it is locked:
  // DismountVolume refuses such a name.
  for (const std::string& name : ActiveSwapNames(catalog_.Sysfs(), sources_))
    if (!Contains(names, name)) names.push_back(name);
  if (names.size() > kMaximumVolumes) names.resize(kMaximumVolumes);
  return names;
}

TVolumeDeviceNumber SystemDrives::GetVolumeDeviceNumber(const std::string& name) {
  TVolumeDeviceNumber result;
  // The first underlying disk that the catalog has a number for decides the answer. If there is
  // none, Found stays as constructed and callers pass the volume over.
  for (const std::string& disk : DisksUnder(catalog_.Sysfs(), name)) {
    if (std::optional<uint32_t> number = catalog_.NumberOf(disk)) {
      result.Found = true;
      result.DeviceType = kDiskDeviceType;
      result.DeviceNumber = *number;
      // A volume without a partition file in sysfs, such as a file system on a whole disk, gets
      // partition 0.
      result.PartitionNumber =
          static_cast<uint32_t>(catalog_.Sysfs().ReadNumber("class/block/" + name + "/partition").value_or(0));
      break;
    }
  }
  return result;
}

bool SystemDrives::HoldsRunningSystem(uint32_t deviceNumber) {
  for (const platform::MountEntry& mount : platform::ReadMountTable(sources_.mountTable)) {
    // The search goes on after a root entry that does not match, since the table can list more
    // than one mount on "/".
    if (mount.mountPoint != "/") continue;
    const std::optional<std::string> name = BlockDeviceName(catalog_.Sysfs(), mount.device);
    if (!name) continue;
    const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(*name);
    if (volume.Found && volume.DeviceNumber == deviceNumber) return true;
  }
  return false;
}

// Only asks and changes nothing, so it can run before a drive is reserved. It covers each disk of
// the medium: swap or the running system on one of them rules out the drive asked for.
Status SystemDrives::MayEverBeTaken(uint32_t deviceNumber) {
  const std::vector<CatalogDisk> medium = DrivesOfMedium(catalog_, deviceNumber);
  const std::vector<std::string> swaps = ActiveSwapNames(catalog_.Sysfs(), sources_);
  for (const CatalogDisk& disk : medium) {
    if (HoldsRunningSystem(disk.number)) return Failure{EBUSY, DrivePath(disk.name) + " holds the running system"};
    for (const std::string& swap : swaps) {
      const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(swap);
      if (volume.Found && volume.DeviceNumber == disk.number)
        return Failure{EBUSY, DrivePath(disk.name) + " holds active swap"};
    }
  }
  return {};
}

namespace {

Failure NoSuchDrive(uint32_t deviceNumber) { return {ENODEV, "No drive numbered " + std::to_string(deviceNumber)}; }

constexpr char kNoLongerListed[] = "the drive listed under this name has gone";

}  // namespace

bool SystemDrives::IsReserved(uint32_t deviceNumber) const {
  return std::any_of(reserved_.begin(), reserved_.end(),
                     [deviceNumber](const Reservation& held) { return held.deviceNumber == deviceNumber; });
}

Status SystemDrives::ReserveDrive(uint32_t deviceNumber, CopyLog& log) {
  CopyLogLines lines(log);
  return ReserveDrive(deviceNumber, lines);
}

Status SystemDrives::ReserveDrive(uint32_t deviceNumber, DriveLog& log) {
  // Reserving twice under the same number succeeds without a second attempt, which lets
  // LockDiskVolumes call this whether or not the caller reserved the drive earlier.
  if (IsReserved(deviceNumber)) return {};
  const std::vector<CatalogDisk> medium = DrivesOfMedium(catalog_, deviceNumber);
  if (medium.empty()) return NoSuchDrive(deviceNumber);
  // Nodes gather in this local value and reach reserved_ only when all of them are held. If the
  // second of two disks fails, returning destroys the first one's node with it.
  Reservation reservation{deviceNumber, {}};
  for (const CatalogDisk& disk : medium) {
    const std::string path = DrivePath(disk.name);
    log.Detail("Reserving " + path + "...");
    int error = 0;
    std::unique_ptr<platform::DriveReservation> node = platform::DriveReservation::Take(path, &error);
    // Checked after taking, on the pin of the node now held: the path may have come to name
    // another drive since the catalog listed it.
    const bool otherMedium = node && !HoldsListedMedium(disk, node->Pin());
    if (!node || otherMedium) {
      // Taking the node succeeded in this case, so there is no system error to pass on and one is
      // set by hand.
      if (otherMedium) error = ENODEV;
      const std::string reason =
          "Unable to reserve " + path + ": " + (otherMedium ? kOtherMediumText : SystemMessageText(error));
      log.Detail(reason);
      return Failure{error, reason};
    }
    log.Detail("Done.");
    reservation.nodes.push_back(std::move(node));
  }
  reserved_.push_back(std::move(reservation));
  return {};
}

Status SystemDrives::LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) {
  CopyLogLines lines(log);
  return LockDiskVolumes(deviceNumber, lines);
}

Status SystemDrives::LockDiskVolumes(uint32_t deviceNumber, DriveLog& log) {
  // Comes before the volumes are listed, so other copiers are kept out before anything is
  // unmounted. The reservation stays when a later step fails.
  if (Status reserved = ReserveDrive(deviceNumber, log); !reserved) return reserved;
  const std::vector<CatalogDisk> medium = DrivesOfMedium(catalog_, deviceNumber);
  const auto onMedium = [&medium](uint32_t number) {
    return std::any_of(medium.begin(), medium.end(),
                       [number](const CatalogDisk& disk) { return disk.number == number; });
  };
  log.Detail("Looking for partitions...");
  // The list is fixed before the first unmount and gives the order of the loop below, topmost
  // mounts first.
  const std::vector<std::string> volumes = ListVolumes();
  log.Detail("Done.");
  // Its root cannot be unmounted, but other mounts of it could, before the
  // root refused: refuse before touching any.
  for (const CatalogDisk& disk : medium) {
    if (HoldsRunningSystem(disk.number)) {
      log.Detail("The drive holds the running system");
      return Failure{EBUSY, DrivePath(disk.name) + " holds the running system"};
    }
  }
  // The entry exists before the first unmount, so a failure halfway leaves the volumes already
  // taken off on record for the release. The reference points into locked_; nothing called below
  // may add to that container.
  LockedDrive& drive = locked_.emplace_back();
  drive.deviceNumber = deviceNumber;
  for (const std::string& name : volumes) {
    log.Detail("Getting device data...");
    const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(name);
    log.Detail("Done.");
    if (!volume.Found) continue;
    log.Detail("Found partition " + name + "   " + "   DeviceType: " + std::to_string(volume.DeviceType) +
               "   DeviceNumber: " + std::to_string(volume.DeviceNumber) +
               "   Partition: " + std::to_string(volume.PartitionNumber));
    // Compared with all disks of the medium and not only the number asked for, as a volume may be
    // found under another of them.
    if (!onMedium(volume.DeviceNumber)) continue;
    if (Status dismounted = DismountVolume(name, drive, log); !dismounted) return dismounted;
  }
  // Claims come last because the kernel grants no exclusive hold on a disk while a file system on
  // it is mounted.
  return ClaimDisks(medium, drive, log);
}

Status SystemDrives::DismountVolume(const std::string& name, LockedDrive& drive, DriveLog& log) {
  const std::string path = DrivePath(name);
  log.Detail("Locking " + path);
  // Tried before any mount is touched, so a node that does not open costs the user no mounted file
  // system.
  if (const int error = platform::ProbeOpen(path); error != 0) {
    log.Untimed("Invalid handle");
    return Failure{error, path + ": " + SystemMessageText(error)};
  }
  log.Detail("Got handle!");
  log.Detail("Locking volume...");
  // Active swap cannot be let go of, as a page file cannot on other systems.
  if (Contains(ActiveSwapNames(catalog_.Sysfs(), sources_), name)) return Failure{EBUSY, path + " is active swap"};
  log.Detail("Done.");
  log.Detail("Dismounting volume...");
  const std::optional<uint64_t> device = DeviceOfBlock(catalog_.Sysfs(), name);
  UnmountedVolume unmounted{name, {}};
  std::optional<Failure> failure;
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(sources_.mountTable);
  // Walks the table backwards, so a mount inside another comes off before the one that holds it,
  // and stops at the first refusal.
  for (auto mount = mounts.rbegin(); mount != mounts.rend() && !failure; ++mount) {
    if (!device || mount->device != *device) continue;
    // The folders on the way are taken before, the mount point itself (hidden
    // until then) right after it comes off.
    const std::optional<platform::FolderTrail> way = platform::TrailOf(FolderOf(mount->mountPoint));
    const int code = platform::Unmount(mount->mountPoint);
    if (code == 0) {
      // Putting each at the front restores the table's order. If /data and then /data/sub were
      // mounted, /data/sub comes off first and /data is placed before it, so MountAgain finds the
      // parent first.
      unmounted.mounts.insert(unmounted.mounts.begin(), {*mount, TrailAfterUnmounting(mount->mountPoint, way)});
    } else {
      failure = Failure{code, "Unable to unmount " + mount->mountPoint + ": " + SystemMessageText(code)};
      log.Detail(failure->text);
    }
  }
  // What did come off goes back on at the release, also after a failure.
  if (!unmounted.mounts.empty()) drive.volumes.push_back(std::move(unmounted));
  if (failure) return *failure;
  log.Detail("Done.");
  // No call stands behind these two log lines; the Windows drives send a control at this step.
  log.Detail("Extending I/O...");
  log.Detail("Done.");
  return {};
}

// Claims go straight into the drive's record, one by one, so those taken before a failure are held
// until the release.
Status SystemDrives::ClaimDisks(const std::vector<CatalogDisk>& medium, LockedDrive& drive, DriveLog& log) {
  for (const CatalogDisk& disk : medium) {
    const std::string path = DrivePath(disk.name);
    log.Detail("Claiming " + path + "...");
    int error = 0;
    std::unique_ptr<platform::DiskClaim> claim = platform::DiskClaim::Take(path, &error);
    const bool otherMedium = claim && !HoldsListedMedium(disk, claim->Pin());
    if (!claim || otherMedium) {
      if (otherMedium) error = ENODEV;
      const std::string reason =
          "Unable to claim " + path + ": " + (otherMedium ? kOtherMediumText : SystemMessageText(error));
      log.Detail(reason);
      return Failure{error, reason};
    }
    log.Detail("Done.");
    drive.claims.push_back(std::move(claim));
  }
  return {};
}

std::vector<std::string> SystemDrives::ReleaseLockedVolumes(CopyLog& log) {
  CopyLogLines lines(log);
  return ReleaseLockedVolumes(lines);
}

std::vector<std::string> SystemDrives::ReleaseLockedVolumes(DriveLog& log) {
  // Claims of all drives end before the first mount, since mounting needs the exclusive hold that
  // a claim would still occupy.
  for (LockedDrive& drive : locked_) drive.claims.clear();
  // Drive by drive in the order they were locked, so the source's file
  // systems come back before the target's: a clone that carries the source's
  // identity (an XFS UUID) must not take its place. Within a drive they go
  // back in the reverse order they came off, parents first.
  std::vector<std::string> failures;
  for (const LockedDrive& drive : locked_) {
    // Skipped volumes are not added to the failures: leaving them off is the intended result here.
    if (drive.overwritten) {
      if (!drive.volumes.empty()) log.Detail("The target's file systems stay unmounted: the copy wrote over them");
      continue;
    }
    for (auto volume = drive.volumes.rbegin(); volume != drive.volumes.rend(); ++volume)
      MountAgain(*volume, failures, log);
  }
  locked_.clear();
  // Held until the file systems are back, so that no other copier steps in
  // between and finds them unmounted.
  reserved_.clear();
  return failures;
}

void SystemDrives::MountAgain(const UnmountedVolume& volume, std::vector<std::string>& failures, DriveLog& log) {
  const std::string devicePath = DrivePath(volume.name);
  // Further mounts of the same file system are binds of the first one.
  std::optional<platform::OwnedDescriptor> fileSystemRoot;
  // The list has parents first, so a mount point inside another mount is there again when its turn
  // comes. One failure does not stop the rest.
  for (const UnmountedMount& mount : volume.mounts) {
    platform::MountAgainResult result;
    // Without a trail no mount is attempted, and this flag selects the reason given below.
    result.pointReplaced = !mount.trail;
    if (mount.trail)
      result = platform::MountAgain(mount.entry, *mount.trail, devicePath, fileSystemRoot ? &*fileSystemRoot : nullptr);
    if (!result.Ok()) {
      const std::string reason =
          result.pointReplaced ? "the mount point was replaced" : SystemMessageText(result.error);
      log.Detail("Unable to mount " + devicePath + " on " + mount.entry.mountPoint + ": " + reason);
      failures.push_back(devicePath + " could not be mounted again on " + mount.entry.mountPoint + ": " + reason);
    } else if (!fileSystemRoot && mount.entry.root == "/") {
      // Only a mount of the whole file system can serve as the origin for the others. One whose
      // root is "/sub" shows just that folder, so the search continues past it.
      fileSystemRoot = std::move(result.root);
    }
  }
}

// Has to be called before the release, with the number given to LockDiskVolumes; otherwise the old
// file systems are mounted again.
void SystemDrives::MarkOverwritten(uint32_t deviceNumber) {
  for (LockedDrive& drive : locked_)
    if (drive.deviceNumber == deviceNumber) drive.overwritten = true;
}

Result<std::unique_ptr<platform::FileHandle>> SystemDrives::OpenDrive(const TDeviceTable& drive,
                                                                      platform::Access access) {
  const std::vector<CatalogDisk> disks = catalog_.Disks();
  // Number and path must both match the current catalog, since a name alone can pass to another
  // drive after the list was shown.
  const auto disk = std::find_if(disks.begin(), disks.end(), [&drive](const CatalogDisk& listed) {
    return listed.number == drive.DeviceNumber && DrivePath(listed.name) == drive.DevicePath;
  });
  if (disk == disks.end()) return Failure{ENODEV, drive.DevicePath + ": " + kNoLongerListed};
  platform::OpenedNode node = platform::OpenDriveNode(drive.DevicePath, access, PinOf(*disk));
  if (!node.descriptor)
    return Failure{node.error,
                   drive.DevicePath + ": " + (node.error == ENODEV ? kOtherMediumText : SystemMessageText(node.error))};
  platform::OpenResult adopted = platform::AdoptDriveDescriptor(std::move(node.descriptor), disk->device);
  if (!adopted.handle) return Failure{adopted.error, drive.DevicePath + ": " + SystemMessageText(adopted.error)};
  // The handle is a member of a local, which a return does not move by itself, and a unique_ptr
  // cannot be copied.
  return std::move(adopted.handle);
}

// The kernel re-reads a disk's partition table only while nobody else holds
// the disk exclusively, and a claim of this program is somebody else to a
// descriptor opened without O_EXCL.
void SystemDrives::EndClaimsOn(uint64_t device) {
  for (LockedDrive& drive : locked_) {
    // One matching claim ends all claims of that locked drive, those on other disks of its medium
    // included. Its unmounted volumes and the reservation are kept, so the release still works as
    // before.
    const bool claimed = std::any_of(drive.claims.begin(), drive.claims.end(),
                                     [device](const std::unique_ptr<platform::DiskClaim>& claim) {
                                       const std::optional<platform::MediumPin> pin = claim->Pin();
                                       return pin && pin->device == device;
                                     });
    if (claimed) drive.claims.clear();
  }
}

Status SystemDrives::RereadOutcome(uint64_t device, int error) const {
  // A disk whose partitions the kernel does not scan declines with EINVAL.
  if (error == 0 || error == EINVAL) return {};
  // The disk may have left sysfs by now; the message then falls back to a general wording.
  const std::optional<std::string> name = BlockDeviceName(catalog_.Sysfs(), device);
  const std::string path = name ? DrivePath(*name) : "the target drive";
  return Failure{error, "The system could not re-read the partition table of " + path + " (" +
                            SystemMessageText(error) +
                            "): unplug the drive and plug it in again to see its new partitions"};
}

Status SystemDrives::RereadPartitionTable(platform::FileHandle& target) {
  // Must come before the re-read, which the program's own claim would otherwise make fail as busy.
  EndClaimsOn(target.Identity().device);
  return RereadOutcome(target.Identity().device, platform::RereadPartitionTable(target));
}

Status SystemDrives::RereadPartitionTable(const platform::OwnedDescriptor& node) {
  // The descriptor carries no device number of its own, so the pin supplies it, both for ending
  // claims and for the message.
  const std::optional<platform::MediumPin> pin = platform::PinOf(node);
  if (!pin) return Failure{ENODEV, "The partition table was not re-read: the node is no drive"};
  EndClaimsOn(pin->device);
  return RereadOutcome(pin->device, platform::RereadPartitionTable(node));
}

// Goes by the path alone; the entry's device number is not compared.
bool SystemDrives::IsDrivePresent(const TDeviceTable& entry) {
  return IsDriveAttached(catalog_.Sysfs(), entry.DevicePath);
}

}  // namespace velkora
