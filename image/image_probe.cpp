#include "image/image_probe.h"

#include "image/image_names.h"
#include "platform/file_io.h"

namespace velkora {
namespace {

void DescribeRawImage(const std::string& path, int64_t length, TDeviceTable& entry) {
  TIdentifyDeviceData& id = entry.IdentifyData;
  id.Model = "RAW " + FileNameOf(path);
  id.LBA = length / kImageSectorSize + (length % kImageSectorSize != 0 ? 1 : 0);
  id.SectorSize = kImageSectorSize;
  id.BusType = kRawImageBusType;
  id.MaximumSectorsTransfer = kRawImageMaximumSectorsTransfer;
  entry.IsCompressed = false;
}

}  // namespace

bool ProbeImageFile(const std::string& path, TDeviceTable& entry, int* openError) {
  int ignored = 0;
  int& error = openError ? *openError : ignored;
  error = 0;
  entry = TDeviceTable{};

  platform::OpenResult opened = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
  if (!opened.handle) {
    error = opened.error;
    return false;
  }
  const int64_t length = opened.handle->Size();
  if (length < 0) {
    error = opened.handle->LastError();
    return false;
  }
  entry.IsFile = true;
  entry.FilePath = path;
  entry.FileSize = length;
  DescribeRawImage(path, length, entry);
  return entry.IdentifyData.LBA != 0;
}

}  // namespace velkora
