/*
 * Turns an endpoint entry into the six text cells of a list row. SourceRowOf chooses by IsFile
 * between a drive, whose capacity is multiplied out from its sectors, and a file, whose FileSize
 * is shown. File rows fall back to the hint while FilePath is empty.
 */
#include "common/drive_row.h"

#include "common/copy_log.h"
#include "common/device_text.h"

namespace velkora {
namespace {

ListRow FileRowHint() { return {"FILE", kOpenFileHint, "", "", "", ""}; }

}  // namespace

int64_t DriveCapacityBytes(const TDeviceTable& drive) {
  int64_t bytes = 0;
  const TIdentifyDeviceData& id = drive.IdentifyData;
  // A negative LBA could multiply without overflow and pass for a capacity, so it is refused
  // separately.
  if (id.LBA < 0 || __builtin_mul_overflow(id.LBA, id.SectorSize, &bytes)) return -1;
  return bytes;
}

ListRow DriveRowOf(const TDeviceTable& drive) {
  const TIdentifyDeviceData& id = drive.IdentifyData;
  const int64_t capacity = DriveCapacityBytes(drive);
  return {BusTypeName(id.BusType), TrimControlAndBlanks(id.Model),           id.FW, id.SN,
          FormatThousands(id.LBA), capacity < 0 ? "?" : SizeToText(capacity)};
}

ListRow SourceFileRowOf(const TDeviceTable& entry) {
  if (entry.FilePath.empty()) return FileRowHint();
  const TIdentifyDeviceData& id = entry.IdentifyData;
  // Tested before any formatting, since SizeToText would turn the stored -1 into "-1 bytes".
  if (IsOfUnknownSize(entry)) return {"FILE", id.Model, id.FW, id.SN, "?", kUnknownSizeText};
  return {"FILE", id.Model, id.FW, id.SN, FormatThousands(id.LBA), SizeToText(entry.FileSize)};
}

ListRow TargetFileRowOf(const TDeviceTable& entry) {
  if (entry.FilePath.empty()) return FileRowHint();
  return {"FILE", entry.FilePath, "", "", "", " "};
}

ListRow SourceRowOf(const TDeviceTable& entry) { return entry.IsFile ? SourceFileRowOf(entry) : DriveRowOf(entry); }

}  // namespace velkora
