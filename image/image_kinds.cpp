#include "image/image_kinds.h"

#include <array>

#include "image/bzip2_image.h"
#include "image/compressed_image.h"
#include "image/discard_target.h"
#include "image/gzip_image.h"
#include "image/image_names.h"
#include "image/raw_image.h"
#include "image/xz_image.h"
#include "image/zip_image.h"
#include "image/zstd_image.h"

namespace velkora {
namespace {

using NameRule = bool (*)(const std::string& path);
using Describe = Result<TDeviceTable> (*)(platform::FileHandle& file, const std::string& path);
using SourceMaker = std::unique_ptr<BlockSource> (*)(const TDeviceTable& entry, platform::BlockIo& io);
using SinkMaker = std::unique_ptr<BlockSink> (*)(const TDeviceTable& entry, platform::BlockIo& io);

struct KindLine {
  ImageKind kind;
  const char* name;     // as `velkora probe` names the kind
  const char* format;   // as `--format` names it, for the kinds that can be written
  NameRule sourceName;  // a source file of that name is of this kind when its content does not say
  NameRule targetName;  // a new target file of that name is written as this kind
  Describe describe;
  SourceMaker source;
  SinkMaker sink;
};

bool AnyName(const std::string&) { return true; }

template <const char* kSuffix>
bool EndsWith(const std::string& path) {
  const std::string name = AsciiLower(FileNameOf(path));
  const std::string suffix = kSuffix;
  return name.size() > suffix.size() && name.ends_with(suffix);
}

constexpr char kGz[] = ".gz", kXz[] = ".xz", kZst[] = ".zst", kBz2[] = ".bz2", kZip[] = ".zip";

// In order of precedence: the first line whose name rule matches decides.
const std::array<KindLine, 8> kKinds = {{
    {ImageKind::Discard, "discard", nullptr, nullptr, IsDiscardTargetName, nullptr, nullptr, MakeDiscardSink},
    {ImageKind::Compressed, "compressed", "imgc", IsCompressedImageName, IsCompressedImageName, DescribeCompressedImage,
     MakeCompressedSource, MakeCompressedSink},
    {ImageKind::Zstd, "zstd", "zst", EndsWith<kZst>, EndsWith<kZst>, DescribeZstdImage, MakeZstdSource, MakeZstdSink},
    {ImageKind::Xz, "xz", "xz", EndsWith<kXz>, EndsWith<kXz>, DescribeXzImage, MakeXzSource, MakeXzSink},
    {ImageKind::Gzip, "gzip", "gz", EndsWith<kGz>, EndsWith<kGz>, DescribeGzipImage, MakeGzipSource, MakeGzipSink},
    {ImageKind::Bzip2, "bzip2", nullptr, EndsWith<kBz2>, nullptr, DescribeBzip2Image, MakeBzip2Source, nullptr},
    {ImageKind::Zip, "zip", nullptr, EndsWith<kZip>, nullptr, DescribeZipImage, MakeZipSource, nullptr},
    {ImageKind::Raw, "raw", "raw", AnyName, AnyName, DescribeRawImage, MakeRawSource, MakeRawSink},
}};

const KindLine& LineOf(ImageKind kind) {
  for (const KindLine& line : kKinds)
    if (line.kind == kind) return line;
  return kKinds.back();
}

ImageKind FirstNamed(const std::string& path, NameRule KindLine::*rule) {
  for (const KindLine& line : kKinds)
    if (line.*rule && (line.*rule)(path)) return line.kind;
  return ImageKind::Raw;
}

}  // namespace

std::string KindName(ImageKind kind) { return LineOf(kind).name; }

std::optional<ImageKind> WritableKindNamed(const std::string& name) {
  for (const KindLine& line : kKinds)
    if (line.format && name == line.format) return line.kind;
  return std::nullopt;
}

ImageKind SourceKindOfName(const std::string& path) { return FirstNamed(path, &KindLine::sourceName); }

ImageKind TargetKindOfName(const std::string& path) { return FirstNamed(path, &KindLine::targetName); }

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
