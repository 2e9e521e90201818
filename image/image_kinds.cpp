#include "image/image_kinds.h"

#include "image/compressed_image.h"
#include "image/discard_target.h"
#include "image/image_names.h"
#include "image/raw_image.h"
#if VELKORA_READS_CONTAINERS
#include "image/bzip2_image.h"
#include "image/gzip_image.h"
#include "image/xz_image.h"
#include "image/zip_image.h"
#include "image/zstd_image.h"
#endif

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

// The container each name says, whether or not this build reads or writes it.
struct ContainerName {
  ImageKind kind;
  NameRule named;
};
constexpr ContainerName kContainerNames[] = {
    {ImageKind::Zstd, EndsWith<kZst>},  {ImageKind::Xz, EndsWith<kXz>},   {ImageKind::Gzip, EndsWith<kGz>},
    {ImageKind::Bzip2, EndsWith<kBz2>}, {ImageKind::Zip, EndsWith<kZip>},
};

// In order of precedence: the first line whose name rule matches decides.
const KindLine kKinds[] = {
    {ImageKind::Discard, "discard", nullptr, nullptr, IsDiscardTargetName, nullptr, nullptr, MakeDiscardSink},
    {ImageKind::Compressed, "compressed", "imgc", IsCompressedImageName, IsCompressedImageName, DescribeCompressedImage,
     MakeCompressedSource, MakeCompressedSink},
#if VELKORA_READS_CONTAINERS
    {ImageKind::Zstd, "zstd", "zst", EndsWith<kZst>, EndsWith<kZst>, DescribeZstdImage, MakeZstdSource, MakeZstdSink},
    {ImageKind::Xz, "xz", "xz", EndsWith<kXz>, EndsWith<kXz>, DescribeXzImage, MakeXzSource, MakeXzSink},
    {ImageKind::Gzip, "gzip", "gz", EndsWith<kGz>, EndsWith<kGz>, DescribeGzipImage, MakeGzipSource, MakeGzipSink},
    {ImageKind::Bzip2, "bzip2", nullptr, EndsWith<kBz2>, nullptr, DescribeBzip2Image, MakeBzip2Source, nullptr},
    {ImageKind::Zip, "zip", nullptr, EndsWith<kZip>, nullptr, DescribeZipImage, MakeZipSource, nullptr},
#endif
    {ImageKind::Raw, "raw", "raw", AnyName, AnyName, DescribeRawImage, MakeRawSource, MakeRawSink},
};

// The word for a kind that has no line in this build.
const char* UnreadKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Gzip: return "gzip";
    case ImageKind::Xz: return "xz";
    case ImageKind::Zstd: return "zstd";
    case ImageKind::Bzip2: return "bzip2";
    case ImageKind::Zip: return "zip";
    default: return "unknown";
  }
}

// Nothing for a kind this build cannot read or write.
const KindLine* LineOf(ImageKind kind) {
  for (const KindLine& line : kKinds)
    if (line.kind == kind) return &line;
  return nullptr;
}

ImageKind FirstNamed(const std::string& path, NameRule KindLine::*rule) {
  for (const KindLine& line : kKinds)
    if (line.*rule && (line.*rule)(path)) return line.kind;
  return ImageKind::Raw;
}

}  // namespace

std::string KindName(ImageKind kind) {
  const KindLine* line = LineOf(kind);
  return line ? line->name : UnreadKindName(kind);
}

std::optional<ImageKind> WritableKindNamed(const std::string& name) {
  for (const KindLine& line : kKinds)
    if (line.format && name == line.format) return line.kind;
  return std::nullopt;
}

ImageKind SourceKindOfName(const std::string& path) { return FirstNamed(path, &KindLine::sourceName); }

ImageKind TargetKindOfName(const std::string& path) { return FirstNamed(path, &KindLine::targetName); }

std::optional<std::string> UnwritableTargetName(const std::string& path) {
  // Only a name that falls through to raw: disk.zst.imgc is a compressed image.
  if (TargetKindOfName(path) != ImageKind::Raw) return std::nullopt;
  for (const ContainerName& container : kContainerNames)
    if (container.named(path))
      return path + ": this build cannot write " + KindName(container.kind) + "-compressed images";
  return std::nullopt;
}

Result<TDeviceTable> DescribeImage(ImageKind kind, platform::FileHandle& file, const std::string& path) {
  const KindLine* line = LineOf(kind);
  // Never taken for raw: its compressed bytes would land on the target.
  if (!line) return Failure{0, path + " is compressed with " + UnreadKindName(kind) + ", which this build cannot read"};
  if (!line->describe) return Failure{0, kUnreadableImageText};
  return line->describe(file, path);
}

std::unique_ptr<BlockSource> OpenBlockSource(const TDeviceTable& entry, platform::BlockIo& io) {
  const KindLine* line = LineOf(entry.Kind);
  return line && line->source ? line->source(entry, io) : nullptr;
}

std::unique_ptr<BlockSink> OpenBlockSink(const TDeviceTable& entry, platform::BlockIo& io) {
  const KindLine* line = LineOf(entry.Kind);
  return line && line->sink ? line->sink(entry, io) : nullptr;
}

}  // namespace velkora
