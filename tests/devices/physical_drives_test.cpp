// Windows drives from their recorded answers (tests/devices/windows_drives):
// the rows the lists show, what is left out, the volumes locked for a copy.
// The same tests run in the Linux build and, with the Windows build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "common/device_text.h"
#include "common/drive_row.h"
#include "devices/physical_drive_identification.h"
#include "devices/physical_drives.h"
#include "recorded_devices.h"

namespace velkora {
namespace {

using testing::RecordedAnswer;
using testing::RecordedDevices;
using testing::RecordingFile;

// Runs PhysicalDrives and IdentifyDevice against RecordedDevices, which answers each control from
// a recording and keeps the opened paths and the controls sent. AddMachine sets up the usual three
// drives and four volumes, and a test replaces single answers to force an error or another size.
// Listing fills an EndpointState, whose selected source then decides what the target list leaves
// out. Locking a disk finds its volumes, locks them and remembers them in the PhysicalDrives
// object, so the release has to go through that same object. The journal shows the order of the
// controls, the log sink what the user would read.
constexpr char kSystemVolume[] = "\\\\?\\Volume{0c4b1f3e-0000-0000-0000-100000000000}\\";
constexpr char kEfiVolume[] = "\\\\?\\Volume{0c4b1f3e-0000-0000-0000-100000100000}\\";
constexpr char kUsbVolume[] = "\\\\?\\Volume{7d1e2a40-0000-0000-0000-100000000000}\\";
constexpr char kOpticalVolume[] = "\\\\?\\Volume{a1b2c3d4-0000-0000-0000-000000000000}\\";

// Volumes are added under names that end in a backslash, but the journal and the log hold them
// without it. The name must not be empty, as pop_back needs a character to remove.
std::string WithoutBackslash(std::string name) {
  name.pop_back();
  return name;
}

// A SATA disk, a USB stick and an NVMe disk, with the volumes of the first two
// and a DVD drive.
void AddMachine(RecordedDevices& machine) {
  // The index here is the disk number that the locking tests pass to LockDiskVolumes.
  machine.AddDrive(PhysicalDrivePath(0), RecordingFile("sata_disk.txt"));
  machine.AddDrive(PhysicalDrivePath(1), RecordingFile("usb_stick.txt"));
  machine.AddDrive(PhysicalDrivePath(2), RecordingFile("nvme_disk.txt"));
  // Volumes are found in the order they are added, which is the order the debug lines further down
  // expect. This one also has device number 1, like the USB stick, but another device type.
  machine.AddVolume(kOpticalVolume, RecordingFile("volume_optical.txt"), {"UDF", "FILMS", {"D:\\"}});
  // No label and no mount point, so a volume without a drive letter is covered too.
  machine.AddVolume(kEfiVolume, RecordingFile("volume_efi.txt"), {"FAT32", "", {}});
  machine.AddVolume(kSystemVolume, RecordingFile("volume_system.txt"), {"NTFS", "Windows", {"C:\\"}});
  machine.AddVolume(kUsbVolume, RecordingFile("volume_usb.txt"), {"FAT32", "STICK", {"E:\\"}});
}

struct RecordingLog final : LogSink {
  std::vector<std::string> lines;
  void AppendLogLine(const std::string& line) override { lines.push_back(line); }
  // The lines without their timestamps.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
      // The text starts after the first three blanks in a row; a line without them has no
      // timestamp and is kept whole.
      const size_t gap = line.find("   ");
      texts.push_back(gap == std::string::npos ? line : line.substr(gap + 3));
    }
    return texts;
  }
};

TEST(PhysicalDrives, ReplayedDrivesGiveTheRowsAndDescriptionsOfTheirKind) {
  struct Row {
    std::string path;
    std::vector<std::string> cells;
    std::string description;
    int64_t sectorSize, largestTransfer;
    bool removable;
  };
  // The cells and the description show trimmed models, while the record itself keeps a leading
  // blank, which is checked at the end of the test.
  const std::vector<Row> rows = {
      {"\\\\.\\PhysicalDrive0",
       {"SATA", "Samsung SSD 860 EVO 500GB", "RVT02B6Q", "S3Z9NB0K123456A", "976,773,168", "500.1 GB"},
       "[0]  Samsung SSD 860 EVO 500GB    RVT02B6Q    [500.1 GB]",
       512,
       250,
       false},
      {"\\\\.\\PhysicalDrive1",
       {"USB", "SanDisk Cruzer Blade", "1.00", "4C530001230512109385", "15,633,408", "8004.3 MB"},
       "[1]  SanDisk Cruzer Blade    1.00    [8004.3 MB]",
       512,
       128,
       true},
      {"\\\\.\\PhysicalDrive2",
       {"UNKNOWN", "Samsung SSD 970 EVO Plus 1TB", "2B2QEXM7", "0025_3852_81B1_2345.", "1,953,525,168", "1000.2 GB"},
       "[2]  Samsung SSD 970 EVO Plus 1TB    2B2QEXM7    [1000.2 GB]",
       512,
       250,
       false},
  };
  RecordedDevices machine;
  AddMachine(machine);
  PhysicalDrives drives(machine);
  EndpointState state;
  const Enumeration listed = drives.ListSourceDrives(state);
  EXPECT_EQ(listed.found, 3);
  EXPECT_EQ(listed.fatalError, 0);
  EXPECT_EQ(DisksFoundText(listed.found), "Disks found: 3");
  // Three drives and the FILE entry, which takes the position after the last drive.
  ASSERT_EQ(state.SourceCount, 4);
  EXPECT_TRUE(state.SourceTable.At(4).IsFile);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Table positions start at 1, the expected rows at 0.
    const TDeviceTable& drive = state.SourceTable.At(static_cast<int64_t>(i) + 1);
    EXPECT_EQ(drive.DevicePath, rows[i].path);
    const auto cells = DriveRowOf(drive).Cells();
    EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.end()), rows[i].cells) << rows[i].path;
    EXPECT_EQ(DeviceDescription(state.SourceTable, static_cast<int64_t>(i) + 1), rows[i].description);
    EXPECT_EQ(drive.IdentifyData.SectorSize, rows[i].sectorSize) << rows[i].path;
    EXPECT_EQ(drive.IdentifyData.MaximumSectorsTransfer, rows[i].largestTransfer) << rows[i].path;
    EXPECT_EQ(drive.IdentifyData.RemovableMedia, rows[i].removable) << rows[i].path;
    EXPECT_EQ(drive.IdentifyData.IsIDESlave, 0) << rows[i].path;
  }
  // Without a vendor the model begins with the blank that joins the two.
  EXPECT_EQ(state.SourceTable.At(1).IdentifyData.Model, " Samsung SSD 860 EVO 500GB");
  // Every number up to 255 is tried; a USB drive is never asked for its IDE position.
  EXPECT_EQ(machine.opened.back(), "\\\\.\\PhysicalDrive255");
  for (const std::string& sent : machine.journal) EXPECT_NE(sent, "\\\\.\\PhysicalDrive1 0x00074080");
}

TEST(PhysicalDrives, SectorSizeDecidesTheSectorCountsAndTheLargestTransfer) {
  // The capacity stays the same and only the sector size changes: 1000204886016 / 512 is
  // 1953525168 sectors, and / 4096 is 244190646. 128 KiB would hold 256 sectors of 512 bytes, but
  // the record stops at 250. A size of 0 gives no sectors and is recorded as 512.
  struct Case {
    uint32_t bytesPerSector;
    int64_t lba, sectorSize, largestTransfer;
  };
  // The NVMe disk allows 128 KiB per transfer and holds 1,000,204,886,016 bytes.
  const std::vector<Case> cases = {{512, 1953525168, 512, 250}, {4096, 244190646, 4096, 32}, {0, 0, 512, 250}};
  for (const Case& c : cases) {
    RecordedDevices machine;
    machine.AddDrive("nvme", RecordingFile("nvme_disk.txt"));
    std::vector<uint8_t> geometry(24, 0);
    // The sector size fills the last four bytes of the geometry, lowest byte first: 4096 is
    // 0x1000, so byte 21 becomes 0x10 and the others stay 0.
    for (int i = 0; i < 4; ++i) geometry[20 + i] = static_cast<uint8_t>(c.bytesPerSector >> (8 * i));
    // Only the geometry is replaced; the length and the transfer limit still come from the
    // recording.
    machine.SetAnswer("nvme", RecordedAnswer{platform::kDiskGetDriveGeometry, {}, 0, geometry});
    int error = 0;
    auto drive = machine.Open("nvme", platform::DeviceAccess::Read, &error);
    TIdentifyDeviceData record;
    ASSERT_EQ(IdentifyDevice(*drive, record), 0);
    EXPECT_EQ(record.LBA, c.lba) << c.bytesPerSector;
    EXPECT_EQ(record.SectorSize, c.sectorSize) << c.bytesPerSector;
    EXPECT_EQ(record.MaximumSectorsTransfer, c.largestTransfer) << c.bytesPerSector;
  }
}

TEST(PhysicalDrives, IdeSlaveComesFromTheDeviceMapOrElseTheFirstTargetId) {
  // In the first four cases the target id points to the opposite answer, which proves that the
  // device map decides when it can be read: 0x01 and 0x10 are masters, 0x02 and 0x80 slaves. When
  // that query fails, target id 1 means slave and 2 does not, and if the inquiry fails as well the
  // drive counts as no slave.
  struct Case {
    int smartError;
    uint8_t deviceMap;
    int inquiryError;
    uint8_t targetId;
    uint8_t slave;
  };
  const std::vector<Case> cases = {
      {0, 0x01, 0, 1, 0}, {0, 0x02, 0, 0, 1}, {0, 0x10, 0, 1, 0}, {0, 0x80, 0, 0, 1},
      {1, 0x00, 0, 1, 1}, {1, 0x00, 0, 2, 0}, {1, 0x00, 1, 1, 0},
  };
  for (const Case& c : cases) {
    RecordedDevices machine;
    machine.AddDrive("sata", RecordingFile("sata_disk.txt"));
    std::vector<uint8_t> version(24, 0), inquiry(16, 0);
    // The device map is byte 3 of the version answer, and the first device's target id is byte 13
    // of the inquiry answer.
    version[3] = c.deviceMap;
    inquiry[13] = c.targetId;
    machine.SetAnswer("sata", RecordedAnswer{platform::kSmartGetVersion, {}, c.smartError, version});
    machine.SetAnswer("sata", RecordedAnswer{platform::kScsiGetInquiryData, {}, c.inquiryError, inquiry});
    int error = 0;
    auto drive = machine.Open("sata", platform::DeviceAccess::Read, &error);
    TIdentifyDeviceData record;
    ASSERT_EQ(IdentifyDevice(*drive, record), 0);
    EXPECT_EQ(record.IsIDESlave, c.slave) << int{c.deviceMap} << " " << int{c.targetId};
  }
}

TEST(PhysicalDrives, FirstControlFailingLeavesTheDriveOutAndALaterOneIsFatal) {
  RecordedDevices machine;
  AddMachine(machine);
  // The geometry is the first thing asked of a drive, so its failure drops this drive without
  // ending the list.
  machine.SetAnswer(PhysicalDrivePath(1), RecordedAnswer{platform::kDiskGetDriveGeometry, {}, 21, {}});
  PhysicalDrives drives(machine);
  EndpointState state;
  const Enumeration listed = drives.ListSourceDrives(state);
  EXPECT_EQ(listed.found, 2);
  // The next drive moves up to position 2 but keeps its own path, so position and disk number no
  // longer go together.
  EXPECT_EQ(state.SourceTable.At(2).DevicePath, "\\\\.\\PhysicalDrive2");

  // The geometry of this drive still succeeds, so the failing length query is a later one and its
  // error code is handed on as fatal.
  machine.SetAnswer(PhysicalDrivePath(2), RecordedAnswer{platform::kDiskGetLengthInfo, {}, 1117, {}});
  EXPECT_EQ(drives.ListSourceDrives(state).fatalError, 1117);
}

TEST(PhysicalDrives, TargetListLeavesOutTheSourceDriveAndAtMostFifteenAreListed) {
  RecordedDevices machine;
  AddMachine(machine);
  PhysicalDrives drives(machine);
  EndpointState state;
  ASSERT_EQ(drives.ListSourceDrives(state).found, 3);
  // Position 2 holds PhysicalDrive1, so the target list closes the gap with drives 0 and 2.
  state.SelectedSource = 2;
  EXPECT_EQ(drives.ListTargetDrives(state).found, 2);
  EXPECT_EQ(state.TargetTable.At(1).DevicePath, "\\\\.\\PhysicalDrive0");
  EXPECT_EQ(state.TargetTable.At(2).DevicePath, "\\\\.\\PhysicalDrive2");
  state.SelectedSource = 4;  // the FILE entry: an image file leaves out no drive
  EXPECT_EQ(drives.ListTargetDrives(state).found, 3);

  RecordedDevices many;
  for (uint32_t number = 0; number < 20; ++number)
    many.AddDrive(PhysicalDrivePath(number), RecordingFile("usb_stick.txt"));
  PhysicalDrives manyDrives(many);
  EndpointState manyState;
  EXPECT_EQ(manyDrives.ListSourceDrives(manyState).found, 15);
  EXPECT_EQ(manyState.SourceCount, 16);
  // The search ends with the fifteenth drive, number 14, and does not go on to 255 as it does when
  // the list is not full.
  EXPECT_EQ(many.opened.back(), "\\\\.\\PhysicalDrive14");
}

TEST(PhysicalDrives, DrivesRefusedForLackOfRightsAreSaidSo) {
  RecordedDevices machine;
  AddMachine(machine);
  // Error 5 is the Windows code for access denied.
  for (uint32_t number = 0; number < 3; ++number) machine.RefuseReading(PhysicalDrivePath(number), 5);
  PhysicalDrives drives(machine);
  EndpointState state;
  const Enumeration listed = drives.ListSourceDrives(state);
  EXPECT_EQ(listed.found, 0);
  // The flag lets the caller tell drives that may not be opened from a machine that has none,
  // since both give a count of 0.
  EXPECT_TRUE(listed.accessDenied);
}

TEST(PhysicalDrives, LockingADriveLocksItsVolumesAndWritesEachStepInDebug) {
  RecordedDevices machine;
  AddMachine(machine);
  PhysicalDrives drives(machine);
  RecordingLog sink;
  // The second argument is the debug flag; with it every step is written to the log.
  CopyLog log(sink, true);
  ASSERT_TRUE(drives.LockDiskVolumes(1, log).Ok());
  const std::string usb = WithoutBackslash(kUsbVolume);
  // Each volume is asked for its device data and reported, whichever disk it is on. Only the last
  // has device type 7 and number 1, so it alone goes through the steps of locking, dismounting and
  // extending I/O, in that order.
  const std::vector<std::string> expected = {
      "Looking for partitions...",
      "Done.",
      "Getting device data...",
      "Done.",
      "Found partition " + WithoutBackslash(kOpticalVolume) + "      DeviceType: 2   DeviceNumber: 1   Partition: 0",
      "Getting device data...",
      "Done.",
      "Found partition " + WithoutBackslash(kEfiVolume) + "      DeviceType: 7   DeviceNumber: 0   Partition: 1",
      "Getting device data...",
      "Done.",
      "Found partition " + WithoutBackslash(kSystemVolume) + "      DeviceType: 7   DeviceNumber: 0   Partition: 2",
      "Getting device data...",
      "Done.",
      "Found partition " + usb + "      DeviceType: 7   DeviceNumber: 1   Partition: 1",
      "Locking " + usb,
      "Got handle!",
      "Locking volume...",
      "Done.",
      "Dismounting volume...",
      "Done.",
      "Extending I/O...",
      "Done.",
  };
  // As the log shows names: escaped where a backslash is no separator.
  std::vector<std::string> shown;
  for (const std::string& line : expected) shown.push_back(EscapeControlCharacters(line));
  EXPECT_EQ(sink.Texts(), shown);
  // The DVD drive numbered 1 is no volume of disk 1, and is left alone.
  for (const std::string& sent : machine.journal) EXPECT_NE(sent, WithoutBackslash(kOpticalVolume) + " 0x00090018");

  // Cleared so that the journal holds nothing but what the release sends.
  machine.journal.clear();
  EXPECT_TRUE(drives.ReleaseLockedVolumes(log).empty());
  // One unlock, for the one volume that was locked above.
  EXPECT_EQ(machine.journal, std::vector<std::string>{usb + " 0x0009001C"});
}

// The waits between tries to lock, counted instead of waited.
struct CountedPauses {
  std::vector<int64_t> waited;
  // The returned function keeps a pointer to this object, so the object must outlive the
  // PhysicalDrives it is given to; the tests declare it first for that reason.
  platform::Pause AsPause() {
    return [this](int64_t milliseconds) { waited.push_back(milliseconds); };
  }
  int64_t Total() const {
    int64_t total = 0;
    for (const int64_t milliseconds : waited) total += milliseconds;
    return total;
  }
};

TEST(PhysicalDrives, AVolumeThatWillNotLockFailsTheLockAfterTwoSecondsAndTheReleaseUnlocksTheOthers) {
  RecordedDevices machine;
  AddMachine(machine);
  CountedPauses pauses;
  PhysicalDrives drives(machine, pauses.AsPause());
  RecordingLog sink;
  CopyLog log(sink, false);
  // Disk 0 has two volumes. The EFI volume locks at once, then the system volume refuses every
  // try.
  const Status locked = drives.LockDiskVolumes(0, log);
  ASSERT_FALSE(locked.Ok());
  EXPECT_EQ(locked.Error().code, 5);
  // Without the debug flag a refused lock writes nothing to the log; the caller learns of it from
  // the returned status.
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(pauses.Total(), 2000);
  const std::string efi = WithoutBackslash(kEfiVolume), system = WithoutBackslash(kSystemVolume);
  std::vector<std::string> controls;
  // Keeps the lock, dismount, extended I/O and unlock controls, whose codes share this beginning,
  // and drops the queries made while looking for volumes.
  for (const std::string& sent : machine.journal)
    if (sent.find("0x0009") != std::string::npos) controls.push_back(sent);
  std::vector<std::string> expected = {efi + " 0x00090018", efi + " 0x00090020", efi + " 0x00090083"};
  // One try comes before the first wait and one after each wait: 20 waits of 100 ms make 21 tries.
  // No dismount follows, because a volume is dismounted only once its lock holds.
  expected.insert(expected.end(), pauses.waited.size() + 1, system + " 0x00090018");
  EXPECT_EQ(controls, expected);
  machine.journal.clear();
  // Volumes locked before the failure stay locked until this call. The system volume was never
  // locked, so it gets no unlock.
  drives.ReleaseLockedVolumes(log);
  EXPECT_EQ(machine.journal, std::vector<std::string>{efi + " 0x0009001C"});
}

// Explorer, Defender or the indexer open a volume that has just appeared and
// close it again a moment later; the lock waits for them.
TEST(PhysicalDrives, AVolumeHeldForAMomentIsLockedOnALaterTry) {
  // 20 refusals are the edge: they use up the whole 2000 ms, and the try after the last wait still
  // succeeds.
  for (const int refusals : {1, 3, 20}) {
    RecordedDevices machine;
    AddMachine(machine);
    const std::string usb = WithoutBackslash(kUsbVolume);
    // The lock is refused with error 5 this many times; after that it is granted.
    machine.SetAnswer(usb, RecordedAnswer{platform::kLockVolume, std::nullopt, 5, {}, refusals});
    CountedPauses pauses;
    PhysicalDrives drives(machine, pauses.AsPause());
    RecordingLog sink;
    CopyLog log(sink, false);
    EXPECT_TRUE(drives.LockDiskVolumes(1, log).Ok()) << refusals;
    // One wait of 100 ms for each refusal, and none after the try that succeeds.
    EXPECT_EQ(pauses.waited, std::vector<int64_t>(static_cast<size_t>(refusals), 100)) << refusals;
    EXPECT_EQ(std::count(machine.journal.begin(), machine.journal.end(), usb + " 0x00090020"), 1) << refusals;
  }
}

// A spanned volume of dynamic disks has no device number: it is found on each
// of its disks by its extents. And a machine may have more than 128 volumes.
TEST(PhysicalDrives, VolumesAreFoundByTheirExtentsAmongAnyNumberOfVolumes) {
  constexpr char kSpannedVolume[] = "\\\\?\\Volume{5e9a0c11-0000-0000-0000-000000000000}\\";
  RecordedDevices machine;
  for (int i = 0; i < 140; ++i) {
    char name[64];
    // Counting starts at 1 because number 0 would give the very name of the optical volume that
    // AddMachine adds. The name takes 49 characters and its end mark, which fits the buffer.
    std::snprintf(name, sizeof name, "\\\\?\\Volume{a1b2c3d4-0000-0000-0000-%012d}\\", i + 1);
    machine.AddVolume(name, RecordingFile("volume_optical.txt"));
  }
  AddMachine(machine);
  // Added after 144 other volumes, so a search that stopped at 128 would miss it.
  machine.AddVolume(kSpannedVolume, RecordingFile("volume_spanned.txt"), {"NTFS", "SPAN", {"F:\\"}});
  const std::string usb = WithoutBackslash(kUsbVolume), spanned = WithoutBackslash(kSpannedVolume);
  // The spanned volume lies on disks 0 and 1, so locking disk 1 takes it along with the stick's
  // volume. Disk 2 has no volume, and its lock succeeds with nothing locked.
  const struct {
    uint32_t disk;
    std::vector<std::string> locked;
  } cases[] = {{1, {usb, spanned}}, {2, {}}};
  for (const auto& c : cases) {
    // The machine is shared by both cases, so the controls of the first must not be counted in the
    // second.
    machine.journal.clear();
    PhysicalDrives drives(machine);
    RecordingLog sink;
    CopyLog log(sink, true);
    ASSERT_TRUE(drives.LockDiskVolumes(c.disk, log).Ok()) << c.disk;
    std::vector<std::string> locked;
    // The entries that end in the lock control name the locked volumes; the blank and the code are
    // 11 characters, cut off to leave the name.
    for (const std::string& sent : machine.journal)
      if (sent.ends_with(" 0x00090018")) locked.push_back(sent.substr(0, sent.size() - 11));
    EXPECT_EQ(locked, c.locked) << c.disk;
    // Expected for disk 2 as well, since volumes are reported before it is decided which of them
    // belong to the disk.
    const std::string found = EscapeControlCharacters("Found volume " + spanned + "      Disks: 0 1");
    const std::vector<std::string> texts = sink.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), found), texts.end()) << c.disk;
  }
}

TEST(PhysicalDrives, AVolumeThatWillNotOpenIsAnInvalidHandleWhateverTheDebugFlag) {
  RecordedDevices machine;
  AddMachine(machine);
  // Here opening the volume fails, a step before the lock, so there are no later tries to wait
  // for.
  machine.RefuseReading(WithoutBackslash(kUsbVolume), 5);
  PhysicalDrives drives(machine);
  RecordingLog sink;
  CopyLog log(sink, false);
  EXPECT_FALSE(drives.LockDiskVolumes(1, log).Ok());
  // This line appears with the debug flag off, unlike a refused lock, which leaves the log empty.
  EXPECT_EQ(sink.lines, std::vector<std::string>{"Invalid handle"});
}

TEST(PhysicalDrives, ContentsAreThePartitionsWithTheirVolumes) {
  RecordedDevices machine;
  AddMachine(machine);
  PhysicalDrives drives(machine);
  EndpointState state;
  // The list has to be filled first, as DescribeContents takes its drive from the table.
  ASSERT_EQ(drives.ListSourceDrives(state).found, 3);
  const DriveOverview sata = drives.DescribeContents(state.SourceTable.At(1));
  EXPECT_EQ(sata.error, 0);
  EXPECT_EQ(sata.tableType, "gpt");
  ASSERT_EQ(sata.areas.size(), 2u);
  EXPECT_EQ(sata.areas[0].number, 1);
  // 100 MiB, the EFI partition; its volume has no drive letter, hence no mount points below.
  EXPECT_EQ(sata.areas[0].size, 104857600);
  EXPECT_EQ(sata.areas[0].fsType, "FAT32");
  EXPECT_TRUE(sata.areas[0].mountPoints.empty());
  EXPECT_EQ(sata.areas[1].fsType, "NTFS");
  EXPECT_EQ(sata.areas[1].label, "Windows");
  EXPECT_EQ(sata.areas[1].mountPoints, std::vector<std::string>{"C:\\"});

  const DriveOverview usb = drives.DescribeContents(state.SourceTable.At(2));
  // A disk with an MBR is called "dos", one with a GUID partition table "gpt".
  EXPECT_EQ(usb.tableType, "dos");
  ASSERT_EQ(usb.areas.size(), 1u);
  EXPECT_EQ(usb.areas[0].label, "STICK");
  EXPECT_EQ(usb.areas[0].mountPoints, std::vector<std::string>{"E:\\"});
  // A drive without a recorded layout says why it cannot be read.
  EXPECT_EQ(drives.DescribeContents(state.SourceTable.At(3)).error, 1);
}

TEST(PhysicalDrives, ADriveIsPresentWhileItOpens) {
  RecordedDevices machine;
  AddMachine(machine);
  PhysicalDrives drives(machine);
  // Nothing but the path is set, so presence is decided by that alone and no earlier listing is
  // needed.
  TDeviceTable drive;
  drive.DevicePath = PhysicalDrivePath(1);
  EXPECT_TRUE(drives.IsDrivePresent(drive));
  // The machine has no drive 7, so opening it fails and the drive counts as gone.
  drive.DevicePath = PhysicalDrivePath(7);
  EXPECT_FALSE(drives.IsDrivePresent(drive));
}

}  // namespace
}  // namespace velkora
