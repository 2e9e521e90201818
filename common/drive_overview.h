#pragma once
// What a drive holds now, for the last look before it is overwritten: each
// partition (or a file system on the whole drive) with its size, type, label
// and where it is mounted.
#include <cstdint>
#include <string>
#include <vector>

namespace velkora {

struct DriveArea {
  int number = 0;  // partition number; 0 for the whole drive
  int64_t size = 0;
  std::string fsType;
  std::string label;
  std::vector<std::string> mountPoints;  // "[swap]" for an active swap area
};

struct DriveOverview {
  int error = 0;  // the drive could not be read
  std::string tableType;
  std::vector<DriveArea> areas;
};

}  // namespace velkora
