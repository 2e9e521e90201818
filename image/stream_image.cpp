#include "image/stream_image.h"

#include <algorithm>
#include <string_view>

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

namespace {

// The article before a container's name. Names read letter by letter take
// "an" where the first letter's name begins with a vowel sound: an xz, an
// lz4; a gzip, a zstd.
const char* ArticleOf(const std::string& name) {
  constexpr std::string_view kVowelSoundLetters = "aefhilmnorsx";
  return !name.empty() && kVowelSoundLetters.find(name.front()) != std::string_view::npos ? "an " : "a ";
}

}  // namespace

std::string PackedImageRefusal(const std::string& path, ImageKind packed) {
  const std::string name = KindName(packed);
  const std::string what =
      packed == ImageKind::Compressed ? "a compressed image" : ArticleOf(name) + name + "-compressed file";
  return path + " holds " + what + ": extract it first";
}

}  // namespace velkora
