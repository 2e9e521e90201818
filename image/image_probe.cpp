#include "image/image_probe.h"

#include <array>

#include "image/container_signature.h"
#include "image/image_kinds.h"
#include "platform/file_io.h"

namespace velkora {
namespace {

Failure NothingToCopy() { return {0, kUnreadableImageText}; }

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
  if (const std::optional<std::string> container = CompressedDownload(handle))
    return Failure{0, path + " is a " + *container + "-compressed file: decompress it first"};
  return DescribeImage(SourceKindOfName(path), handle, path);
}

Result<ProbedImage> ProbeImage(const std::string& path) {
  platform::OpenResult opened = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
  if (!opened.handle) return Failure{opened.error, kUnreadableImageText};
  Result<TDeviceTable> described = ProbeImageHandle(*opened.handle, path);
  if (!described) return described.Error();
  return ProbedImage{std::move(described.Value()), std::move(opened.handle)};
}

}  // namespace velkora
