#include "image/image_probe.h"

#include <array>

#include "image/compressed_image.h"
#include "image/container_signature.h"
#include "image/image_names.h"
#include "platform/file_io.h"

namespace velkora {
namespace {

Failure NothingToCopy() { return {0, kUnreadableImageText}; }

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
Result<TDeviceTable> DescribeCompressedImage(platform::FileHandle& file, TDeviceTable entry) {
  entry.IsCompressed = true;
  if (const int error = ReadImageHeader(file, entry); error != 0) return Failure{error, kUnreadableImageText};
  const TIdentifyDeviceData& id = entry.IdentifyData;
  if (id.LBA <= 0 || id.SectorSize <= 0 || __builtin_mul_overflow(id.LBA, id.SectorSize, &entry.FileSize))
    return NothingToCopy();
  return entry;
}

// A compressed download holds an image but is not one: copied as it is, its
// compressed bytes would land on the target. Only files are looked at; a
// drive's first sector may hold anything.
std::optional<std::string> CompressedDownload(platform::FileHandle& file) {
  if (file.Kind() != platform::EndpointKind::RegularFile || file.SeekAbsolute(0) != 0) return std::nullopt;
  std::array<uint8_t, kContainerSignatureBytes> first{};
  const int64_t got = file.Read(first.data(), kContainerSignatureBytes);
  file.SeekAbsolute(0);  // the header, if any, is read from the start
  return CompressedContainerName(std::span<const uint8_t>(first.data(), static_cast<size_t>(got)));
}

}  // namespace

Result<TDeviceTable> ProbeImageHandle(platform::FileHandle& handle, const std::string& path) {
  // A directory, FIFO, socket or terminal has no sectors to copy.
  if (handle.Kind() == platform::EndpointKind::Other) return NothingToCopy();
  const int64_t length = handle.Size();
  if (length < 0) return Failure{handle.LastError(), kUnreadableImageText};
  if (const std::optional<std::string> container = CompressedDownload(handle))
    return Failure{0, path + " is a " + *container + "-compressed file: decompress it first"};
  TDeviceTable entry;
  entry.IsFile = true;
  entry.FilePath = path;
  entry.FileSize = length;
  if (IsCompressedImageName(path)) return DescribeCompressedImage(handle, entry);
  DescribeRawImage(path, length, entry);
  if (entry.IdentifyData.LBA == 0) return NothingToCopy();
  return entry;
}

Result<ProbedImage> ProbeImage(const std::string& path) {
  platform::OpenResult opened = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
  if (!opened.handle) return Failure{opened.error, kUnreadableImageText};
  Result<TDeviceTable> described = ProbeImageHandle(*opened.handle, path);
  if (!described) return described.Error();
  return ProbedImage{std::move(described.Value()), std::move(opened.handle)};
}

}  // namespace velkora
