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

bool ProbeImageHandle(platform::FileHandle& handle, const std::string& path, TDeviceTable& entry, int& error) {
  error = 0;
  entry = TDeviceTable{};
  // A directory, FIFO, socket or terminal has no sectors to copy.
  if (handle.Kind() == platform::EndpointKind::Other) return false;
  const int64_t length = handle.Size();
  if (length < 0) {
    error = handle.LastError();
    return false;
  }
  entry.IsFile = true;
  entry.FilePath = path;
  entry.FileSize = length;
  DescribeRawImage(path, length, entry);
  return entry.IdentifyData.LBA != 0;
}

bool ProbeImageFile(const std::string& path, TDeviceTable& entry, int* openError,
                    std::unique_ptr<platform::FileHandle>* probedHandle) {
  int ignored = 0;
  int& error = openError ? *openError : ignored;
  entry = TDeviceTable{};
  platform::OpenResult opened = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
  if (!opened.handle) {
    error = opened.error;
    return false;
  }
  if (!ProbeImageHandle(*opened.handle, path, entry, error)) return false;
  if (probedHandle) *probedHandle = std::move(opened.handle);
  return true;
}

}  // namespace velkora
