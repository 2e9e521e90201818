#include "image/image_kinds.h"

#include <array>

#include "image/compressed_image.h"
#include "image/discard_target.h"
#include "image/image_names.h"
#include "image/raw_image.h"

namespace velkora {
namespace {

struct KindLine {
  ImageKind kind;
  const char* name;
  // Whether a file of that name is of this kind, when its content does not say.
  bool (*sourceName)(const std::string& path);
  bool (*targetName)(const std::string& path);
  Result<TDeviceTable> (*describe)(platform::FileHandle& file, const std::string& path);
  std::unique_ptr<BlockSource> (*source)(const TDeviceTable& entry, platform::BlockIo& io);
  std::unique_ptr<BlockSink> (*sink)(const TDeviceTable& entry, platform::BlockIo& io);
};

bool AnyName(const std::string&) { return true; }

// In order of precedence: the first line whose name rule matches decides.
const std::array<KindLine, 3> kKinds = {{
    {ImageKind::Discard, "discard", nullptr, IsDiscardTargetName, nullptr, nullptr, MakeDiscardSink},
    {ImageKind::Compressed, "compressed", IsCompressedImageName, IsCompressedImageName, DescribeCompressedImage,
     MakeCompressedSource, MakeCompressedSink},
    {ImageKind::Raw, "raw", AnyName, AnyName, DescribeRawImage, MakeRawSource, MakeRawSink},
}};

const KindLine& LineOf(ImageKind kind) {
  for (const KindLine& line : kKinds)
    if (line.kind == kind) return line;
  return kKinds.back();
}

}  // namespace

std::string KindName(ImageKind kind) { return LineOf(kind).name; }

ImageKind SourceKindOfName(const std::string& path) {
  for (const KindLine& line : kKinds)
    if (line.sourceName && line.sourceName(path)) return line.kind;
  return ImageKind::Raw;
}

ImageKind TargetKindOfName(const std::string& path) {
  for (const KindLine& line : kKinds)
    if (line.targetName && line.targetName(path)) return line.kind;
  return ImageKind::Raw;
}

Result<TDeviceTable> DescribeImage(ImageKind kind, platform::FileHandle& file, const std::string& path) {
  const KindLine& line = LineOf(kind);
  if (!line.describe) return Failure{0, kUnreadableImageText};
  return line.describe(file, path);
}

std::unique_ptr<BlockSource> OpenBlockSource(const TDeviceTable& entry, platform::BlockIo& io) {
  const KindLine& line = LineOf(entry.Kind);
  return line.source ? line.source(entry, io) : nullptr;
}

std::unique_ptr<BlockSink> OpenBlockSink(const TDeviceTable& entry, platform::BlockIo& io) {
  const KindLine& line = LineOf(entry.Kind);
  return line.sink ? line.sink(entry, io) : nullptr;
}

}  // namespace velkora
