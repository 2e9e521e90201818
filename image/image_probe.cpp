#include "image/image_probe.h"

#include "image/compressed_image.h"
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

// The header alone describes a compressed image: the contents are taken as
// they are, whatever the file holds. An image stands for LBA x sector size
// bytes; a product that is not a positive signed 64-bit number describes no
// copy at all and is refused, not multiplied.
bool DescribeCompressedImage(platform::FileHandle& file, TDeviceTable& entry, int& error) {
  entry.IsCompressed = true;
  error = ReadImageHeader(file, entry);
  if (error != 0) return false;
  const TIdentifyDeviceData& id = entry.IdentifyData;
  if (id.LBA <= 0 || id.SectorSize <= 0) return false;
  return !__builtin_mul_overflow(id.LBA, id.SectorSize, &entry.FileSize);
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
  if (IsCompressedImageName(path)) return DescribeCompressedImage(handle, entry, error);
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
