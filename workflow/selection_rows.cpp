/*
 * Builds the six text cells of a row from an endpoint table entry. A file entry with an empty path
 * shows only the hint; other cells are formatted first and escaped last by Shown. Capacity is
 * computed from sectors for a drive, but taken from the file's size for a source image.
 */
#include "workflow/selection_rows.h"

#include "common/copy_log.h"
#include "devices/device_text.h"

namespace velkora {
namespace {

// Cells show names as they are, except that a control character in a name
// (a file called "a\nb") is written escaped rather than breaking the row.
RowCells Shown(RowCells cells) {
  for (std::string& cell : cells) cell = EscapeControlCharacters(cell);
  return cells;
}

RowCells FileRowHint() { return {"FILE", kOpenFileHint, "", "", "", ""}; }

}  // namespace

int64_t DriveCapacityBytes(const TIdentifyDeviceData& identity) {
  const int64_t sectorSize = identity.SectorSize > 0 ? identity.SectorSize : 512;
  int64_t bytes = 0;
  // Both failures give -1, which DriveRowCells shows as "?". With no sector size reported, an LBA
  // of 1000 gives 1000 * 512 = 512000.
  if (identity.LBA < 0 || __builtin_mul_overflow(identity.LBA, sectorSize, &bytes)) return -1;
  return bytes;
}

RowCells DriveRowCells(const TDeviceTable& entry) {
  const TIdentifyDeviceData& id = entry.IdentifyData;
  const int64_t capacity = DriveCapacityBytes(id);
  return Shown({BusTypeName(id.BusType), TrimControlAndBlanks(id.Model), id.FW, id.SN, FormatThousands(id.LBA),
                capacity < 0 ? "?" : SizeToText(capacity)});
}

RowCells SourceFileRowCells(const TDeviceTable& entry) {
  if (entry.FilePath.empty()) return FileRowHint();
  const TIdentifyDeviceData& id = entry.IdentifyData;
  return Shown({"FILE", id.Model, id.FW, id.SN, FormatThousands(id.LBA), SizeToText(entry.FileSize)});
}

RowCells TargetFileRowCells(const TDeviceTable& entry) {
  if (entry.FilePath.empty()) return FileRowHint();
  return Shown({"FILE", entry.FilePath, "", "", "", " "});
}

// The FILE row is part of the count: 4 entries give 3 disks, and an empty table gives 0, not -1.
std::string DisksFoundText(int64_t count) { return "Disks found: " + std::to_string(count > 0 ? count - 1 : 0); }

}  // namespace velkora
