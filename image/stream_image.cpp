#include "image/stream_image.h"

#include <algorithm>

#include "image/image_kinds.h"
#include "image/image_names.h"
#include "image/raw_image.h"

namespace velkora {

TDeviceTable ContainedImageEntry(ImageKind kind, const char* containerName, const std::string& path,
                                 int64_t imageBytes) {
  TDeviceTable entry;
  entry.IsFile = true;
  entry.FilePath = path;
  entry.Kind = kind;
  entry.FileSize = imageBytes;
  TIdentifyDeviceData& id = entry.IdentifyData;
  id.Model = AsciiUpper(containerName) + " " + FileNameOf(path);
  id.LBA = imageBytes < 0 ? 0 : imageBytes / kImageSectorSize + (imageBytes % kImageSectorSize != 0 ? 1 : 0);
  id.SectorSize = kImageSectorSize;
  id.BusType = kRawImageBusType;
  id.MaximumSectorsTransfer = kRawImageMaximumSectorsTransfer;
  return entry;
}

int64_t ContainerBytes(platform::BlockIo& io) { return std::max<int64_t>(io.Size(), 0); }

bool IsContainerKind(ImageKind kind) {
  switch (kind) {
    case ImageKind::Gzip:
    case ImageKind::Xz:
    case ImageKind::Zstd:
    case ImageKind::Bzip2:
    case ImageKind::Zip: return true;
    default: return false;
  }
}

std::string PackedImageRefusal(const std::string& path, ImageKind packed) {
  const char* article = packed == ImageKind::Xz ? "an " : "a ";
  const std::string what =
      packed == ImageKind::Compressed ? "a compressed image" : article + KindName(packed) + "-compressed file";
  return path + " holds " + what + ": extract it first";
}

}  // namespace velkora
