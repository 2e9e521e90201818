#include "devices/drive_row.h"

#include "common/copy_log.h"
#include "devices/device_text.h"

namespace velkora {

// LBA is the length divided by the sector size, so the product fits.
int64_t DriveCapacityBytes(const TDeviceTable& drive) { return drive.IdentifyData.LBA * drive.IdentifyData.SectorSize; }

DriveRow DriveRowOf(const TDeviceTable& drive) {
  const TIdentifyDeviceData& id = drive.IdentifyData;
  return {BusTypeName(id.BusType), TrimControlAndBlanks(id.Model),       id.FW, id.SN,
          FormatThousands(id.LBA), SizeToText(DriveCapacityBytes(drive))};
}

}  // namespace velkora
