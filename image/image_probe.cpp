#include "image/image_probe.h"

#include <vector>

#include "image/compressed_image.h"
#include "image/content_signature.h"
#include "image/raw_image.h"
#include "image/stream_image.h"
#include "platform/errors.h"

namespace velkora {
namespace {

Failure NothingToCopy() { return {0, kUnreadableImageText}; }

// The first bytes of a file, read from its start and then given back.
std::vector<uint8_t> FirstBytes(platform::FileHandle& file, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  const bool seekable = file.Seekable();
  if (seekable && file.SeekAbsolute(0) != 0) return {};
  const int64_t got = file.Read(bytes.data(), count);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  if (seekable) {
    file.SeekAbsolute(0);
  } else {
    file.PutBack(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  return bytes;
}

// A drive's first sector may hold anything: a block device is raw.
ImageKind KindOf(platform::FileHandle& file, const std::string& path) {
  if (file.Kind() != platform::EndpointKind::RegularFile) return ImageKind::Raw;
  return KindByContent(FirstBytes(file, kSignatureBytes), path).value_or(SourceKindOfName(path));
}

// An image read from a stream: its start is all there is to describe it by,
// and for a raw image the bytes that a file under the stream holds from
// where it stands (`remaining`, kUnknownSize for a pipe).
Result<TDeviceTable> DescribeStream(ImageKind kind, const std::vector<uint8_t>& start, int64_t remaining) {
  TDeviceTable entry;
  switch (kind) {
    case ImageKind::Compressed:
      if (start.size() < static_cast<size_t>(kImageHeaderSize)) return NothingToCopy();
      entry = ApplyImageHeader(ContainedImageEntry(kind, "compressed", kStandardInputName, kUnknownSize), start);
      if (entry.IdentifyData.LBA <= 0 || entry.IdentifyData.SectorSize <= 0 ||
          __builtin_mul_overflow(entry.IdentifyData.LBA, entry.IdentifyData.SectorSize, &entry.FileSize))
        return NothingToCopy();
      return entry;
    case ImageKind::Zip: return Failure{0, "A zip archive cannot be read from standard input: give its file name"};
    case ImageKind::Raw: return ContainedImageEntry(kind, "raw", kStandardInputName, remaining);
    default: return ContainedImageEntry(kind, KindName(kind).c_str(), kStandardInputName, kUnknownSize);
  }
}

// A container whose decoded bytes begin as an image that is still packed
// is refused before anything is written: its bytes would reach the target
// compressed. Only the start is decoded, and the file is given back at 0.
Status CheckNothingPackedInside(const TDeviceTable& entry, platform::FileHandle& file) {
  if (!IsContainerKind(entry.Kind)) return {};
  std::optional<ImageKind> packed;
  if (const std::unique_ptr<BlockSource> source = OpenBlockSource(entry, file); source && source->Start())
    packed = source->PackedInside();
  file.SeekAbsolute(0);
  if (packed) return Failure{0, PackedImageRefusal(entry.FilePath, *packed)};
  return {};
}

// Describes a file that can be read at any offset, the kind given.
Result<TDeviceTable> DescribeFile(ImageKind kind, platform::FileHandle& file, const std::string& path) {
  Result<TDeviceTable> described = DescribeImage(kind, file, path);
  if (!described) return described;
  if (const Status checked = CheckNothingPackedInside(described.Value(), file); !checked) return checked.Error();
  return described;
}

}  // namespace

Result<ProbedImage> ProbeImage(const std::string& path) {
  platform::OpenResult opened = platform::OpenFile(path, platform::Access::Read, platform::Creation::OpenExisting);
  if (!opened.handle) return Failure{opened.error, kUnreadableImageText};
  platform::FileHandle& file = *opened.handle;
  // A directory, FIFO, socket or terminal has no sectors to copy.
  if (file.Kind() != platform::EndpointKind::RegularFile && file.Kind() != platform::EndpointKind::BlockDevice)
    return NothingToCopy();
  const ImageKind kind = KindOf(file, path);
  Result<TDeviceTable> described = DescribeFile(kind, file, path);
  if (!described) return described.Error();
  return ProbedImage{std::move(described.Value()), std::move(opened.handle), SourceKindOfName(path)};
}

Result<ProbedImage> ProbeStandardInput() {
  platform::OpenResult opened = platform::OpenStandardStream(0);
  if (!opened.handle)
    return Failure{opened.error,
                   opened.error == platform::kErrorStreamClosed ? kClosedStandardInputText : kUnreadableImageText};
  platform::FileHandle& input = *opened.handle;
  if (input.Kind() == platform::EndpointKind::Terminal)
    return Failure{0, "Standard input is a terminal: pipe an image into velkora"};
  // Read in sequence from where it stands, even when redirected from a file
  // (whose start may be someone else's); only its size can be had from a file.
  // Enough for a compressed image's header, which tells the size, and more
  // than the content's kind needs.
  static_assert(kImageHeaderSize >= kSignatureBytes);
  const std::vector<uint8_t> start = FirstBytes(input, kImageHeaderSize);
  // A stop while the writer had not given the start yet: nothing was looked at.
  if (input.LastError() == platform::kErrorStopped)
    return Failure{platform::kErrorStopped, "Stopped while waiting for standard input"};
  if (start.empty()) return Failure{input.LastError(), "Standard input is empty: there is nothing to copy"};
  const ImageKind kind = KindByContent(start).value_or(ImageKind::Raw);
  const int64_t remaining = input.Size();
  Result<TDeviceTable> described = DescribeStream(kind, start, remaining >= 0 ? remaining : kUnknownSize);
  if (!described) return described.Error();
  return ProbedImage{std::move(described.Value()), std::move(opened.handle), kind};
}

}  // namespace velkora
