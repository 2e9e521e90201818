#pragma once
// What the rows of the two selection windows show, cell by cell, for any
// front end that lists the endpoint tables.
#include <array>
#include <string>

#include "common/endpoint_table.h"

namespace velkora {

// BUS, MODEL, FIRMWARE, SERIAL NUMBER, LBA, CAPACITY.
using RowCells = std::array<std::string, 6>;
inline constexpr int kCapacityColumn = 5;
inline constexpr char kOpenFileHint[] = "Double-click to open file";

// A drive: the model trimmed, the capacity as its sectors of its own size.
RowCells DriveRowCells(const TDeviceTable& entry);
// The source FILE row: the hint, or the probed image's identification.
RowCells SourceFileRowCells(const TDeviceTable& entry);
// The target FILE row: the hint, or the chosen name with a blank capacity.
RowCells TargetFileRowCells(const TDeviceTable& entry);

// The bytes a drive holds, LBA times its sector size (512 when it reports
// none); -1 when that does not fit 64 bits.
int64_t DriveCapacityBytes(const TIdentifyDeviceData& identity);

// "Disks found: " and the number of drives in a table that ends in the FILE row.
std::string DisksFoundText(int64_t count);

}  // namespace velkora
