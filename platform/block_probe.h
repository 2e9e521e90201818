#pragma once
// Linux only.
// What a drive holds, as libblkid reads it: its partition table and the file
// system type and label of each partition (or of the whole drive).
#include <cstdint>
#include <string>
#include <vector>

namespace velkora::platform {

struct ProbedArea {
  int number = 0;      // the partition number; 0 for a file system on the whole drive
  int64_t start = 0;   // bytes from the start of the drive
  int64_t size = 0;    // bytes
  std::string fsType;  // empty when nothing is recognised
  std::string label;
};

struct DriveContents {
  int error = 0;          // the drive could not be read (0 when it could)
  std::string tableType;  // "dos", "gpt", ...; empty without a partition table
  std::vector<ProbedArea> areas;
};

DriveContents ProbeDriveContents(const std::string& devicePath);
// The same through a descriptor open for reading without direct transfers
// (one the privileged helper passed on); the descriptor stays open.
DriveContents ProbeDriveContents(int descriptor);

}  // namespace velkora::platform
