#pragma once
// The cells of a row in the selection windows, which `velkora list` and
// `velkora probe` show too: BUS, MODEL, FIRMWARE, SERIAL NUMBER, LBA,
// CAPACITY. Texts are as the drive or the file gave them; a front end escapes
// control characters where it shows them.
#include <array>
#include <cstdint>
#include <string>

#include "common/endpoint_table.h"

namespace velkora {

inline constexpr char kOpenFileHint[] = "Double-click to open file";
inline constexpr int kCapacityColumn = 5;

struct ListRow {
  std::string bus;
  std::string model;
  std::string firmware;
  std::string serialNumber;
  std::string lba;       // grouped in thousands
  std::string capacity;  // in decimal units
  std::array<std::string, 6> Cells() const { return {bus, model, firmware, serialNumber, lba, capacity}; }
};

// LBA × SectorSize, the drive's capacity in bytes as DeviceDescription counts
// it, so that the row and the description agree also for 4096-byte sectors;
// -1 when that does not fit 64 bits.
int64_t DriveCapacityBytes(const TDeviceTable& drive);

// A drive: the model trimmed; the capacity "?" when it does not fit 64 bits.
ListRow DriveRowOf(const TDeviceTable& drive);
// The source FILE row: the hint, or the probed image's identification.
ListRow SourceFileRowOf(const TDeviceTable& entry);
// The target FILE row: the hint, or the chosen name with a blank capacity.
ListRow TargetFileRowOf(const TDeviceTable& entry);
// Any row of the source list.
ListRow SourceRowOf(const TDeviceTable& entry);

}  // namespace velkora
