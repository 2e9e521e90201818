#include "image/image_kinds.h"

#include "image/bzip2_image.h"
#include "image/compressed_image.h"
#include "image/content_signature.h"
#include "image/discard_target.h"
#include "image/gzip_image.h"
#include "image/image_names.h"
#include "image/lz4_image.h"
#include "image/raw_image.h"
#include "image/recorded_size.h"
#include "image/xz_image.h"
#include "image/zip_image.h"
#include "image/zstd_image.h"

namespace velkora {
namespace {

using NameRule = bool (*)(const std::string& path);
using ContentCheck = bool (*)(std::span<const uint8_t> firstBytes);
using Describe = Result<TDeviceTable> (*)(platform::FileHandle& file, const std::string& path);
using SourceMaker = std::unique_ptr<BlockSource> (*)(const TDeviceTable& entry, platform::BlockIo& io);
using SinkMaker = std::unique_ptr<BlockSink> (*)(const TDeviceTable& entry, platform::BlockIo& io);

// How both file dialogs offer a kind.
struct DialogFilter {
  const char* label = nullptr;    // a filter of its own; none: among the downloads of the open dialog
  const char* pattern = nullptr;  // its files; none: the dialogs do not offer the kind
};

// What reads and writes a kind, where this build can.
struct Codec {
  Describe describe = nullptr;
  SourceMaker source = nullptr;
  SinkMaker sink = nullptr;
};

// A container's codec needs its library, which the Windows cross build does
// not have: there the container is still recognised, and refused by name.
#if VELKORA_READS_CONTAINERS
#define CONTAINER_CODEC(describe, source, sink) \
  Codec { describe, source, sink }
#else
#define CONTAINER_CODEC(describe, source, sink) \
  Codec {}
#endif

struct KindLine {
  ImageKind kind = ImageKind::Raw;
  const char* name = nullptr;    // as `velkora probe` names the kind, and the usage a container
  const char* format = nullptr;  // as `--format` names it, for the kinds that can be written
  // A container's name ending: a source so named is of this kind when its
  // content does not say, and a new target so named is written as it.
  const char* suffix = nullptr;
  NameRule sourceName = nullptr;   // for the program's own kinds: the same of a source's name
  NameRule targetName = nullptr;   // and of a new target's
  ContentCheck content = nullptr;  // its first bytes say this kind, whatever the name
  DialogFilter dialog = {};
  int listed = 0;  // its place in the lists of what can be opened
  Codec codec = {};
};

bool AnyName(const std::string&) { return true; }

bool EndsWith(const std::string& path, const char* suffix) {
  const std::string name = AsciiLower(FileNameOf(path));
  const std::string ending = suffix;
  return name.size() > ending.size() && name.ends_with(ending);
}

// In order of precedence: the first line whose name rule matches decides.
// The lists of what can be written follow this order, those of what can be
// opened the lines' `listed`.
constexpr KindLine kKinds[] = {
    {.kind = ImageKind::Discard,
     .name = "discard",
     .targetName = IsDiscardTargetName,
     .codec = {.sink = MakeDiscardSink}},
    {.kind = ImageKind::Compressed,
     .name = "compressed",
     .format = "imgc",
     .sourceName = IsCompressedImageName,
     .targetName = IsCompressedImageName,
     .content = StartsAsCompressedImage,
     .dialog = {"Compressed image", "*.imgc"},
     .listed = 1,
     .codec = {DescribeCompressedImage, MakeCompressedSource, MakeCompressedSink}},
    {.kind = ImageKind::Zstd,
     .name = "zstd",
     .format = "zst",
     .suffix = ".zst",
     .content = StartsAsZstd,
     .dialog = {nullptr, "*.img.zst"},
     .listed = 4,
     .codec = CONTAINER_CODEC(DescribeZstdImage, MakeZstdSource, MakeZstdSink)},
    {.kind = ImageKind::Xz,
     .name = "xz",
     .format = "xz",
     .suffix = ".xz",
     .content = StartsAsXz,
     .dialog = {nullptr, "*.img.xz"},
     .listed = 3,
     .codec = CONTAINER_CODEC(DescribeXzImage, MakeXzSource, MakeXzSink)},
    {.kind = ImageKind::Gzip,
     .name = "gzip",
     .format = "gz",
     .suffix = ".gz",
     .content = StartsAsGzip,
     .dialog = {nullptr, "*.img.gz"},
     .listed = 2,
     .codec = CONTAINER_CODEC(DescribeGzipImage, MakeGzipSource, MakeGzipSink)},
    {.kind = ImageKind::Bzip2,
     .name = "bzip2",
     .suffix = ".bz2",
     .content = StartsAsBzip2,
     .dialog = {nullptr, "*.img.bz2"},
     .listed = 5,
     .codec = CONTAINER_CODEC(DescribeBzip2Image, MakeBzip2Source, nullptr)},
    {.kind = ImageKind::Zip,
     .name = "zip",
     .suffix = ".zip",
     .content = StartsAsZip,
     .dialog = {nullptr, "*.zip"},
     .listed = 6,
     .codec = CONTAINER_CODEC(DescribeZipImage, MakeZipSource, nullptr)},
    {.kind = kLz4Kind,
     .name = "lz4",
     .format = "lz4",
     .suffix = ".lz4",
     .content = StartsAsLz4,
     .dialog = {nullptr, "*.img.lz4"},
     .listed = 7,
     .codec = CONTAINER_CODEC(DescribeLz4Image, MakeLz4Source, MakeLz4Sink)},
    {.kind = ImageKind::Raw,
     .name = "raw",
     .format = "raw",
     .sourceName = AnyName,
     .targetName = AnyName,
     .dialog = {"Raw image (dd image)", "*.img"},
     .listed = 0,
     .codec = {DescribeRawImage, MakeRawSource, MakeRawSink}},
};

constexpr bool EveryLineHasAKindOfItsOwn() {
  for (const KindLine& line : kKinds)
    for (const KindLine& other : kKinds)
      if (&line != &other && line.kind == other.kind) return false;
  return true;
}
static_assert(EveryLineHasAKindOfItsOwn(), "two lines of the kind table share a kind");

// Nothing for a kind without a line (a value no kind has).
const KindLine* LineOf(ImageKind kind) {
  for (const KindLine& line : kKinds)
    if (line.kind == kind) return &line;
  return nullptr;
}

// A name decides a kind only where the build can read (or write) it: a
// build without a container's library takes its names for raw ones, as it
// would any other name.
bool SourceNamed(const KindLine& line, const std::string& path) {
  if (!line.codec.describe) return false;
  return line.suffix ? EndsWith(path, line.suffix) : line.sourceName && line.sourceName(path);
}

bool TargetNamed(const KindLine& line, const std::string& path) {
  if (!line.codec.sink) return false;
  return line.suffix ? EndsWith(path, line.suffix) : line.targetName && line.targetName(path);
}

ImageKind FirstNamed(const std::string& path, bool (*named)(const KindLine&, const std::string&)) {
  for (const KindLine& line : kKinds)
    if (named(line, path)) return line.kind;
  return ImageKind::Raw;
}

std::string TextOf(const char* text) { return text ? text : ""; }

}  // namespace

std::string KindName(ImageKind kind) {
  const KindLine* line = LineOf(kind);
  return line ? line->name : "unknown";
}

std::optional<ImageKind> WritableKindNamed(const std::string& name) {
  for (const KindLine& line : kKinds)
    if (line.format && line.codec.sink && name == line.format) return line.kind;
  return std::nullopt;
}

std::optional<ImageKind> KindByContent(std::span<const uint8_t> firstBytes, const std::string& path) {
  // Bytes that begin as more than one kind (skippable frames alone, which
  // zstd and lz4 share) are the kind the name ends as, else the first of
  // them: zstd, which a stream of skippable frames was taken for before lz4.
  const KindLine* first = nullptr;
  for (const KindLine& line : kKinds) {
    if (!line.content || !line.content(firstBytes)) continue;
    if (line.suffix && EndsWith(path, line.suffix)) return line.kind;
    if (!first) first = &line;
  }
  return first ? std::optional(first->kind) : std::nullopt;
}

bool IsContainerKind(ImageKind kind) {
  const KindLine* line = LineOf(kind);
  return line && line->suffix;
}

ImageKind SourceKindOfName(const std::string& path) { return FirstNamed(path, SourceNamed); }

ImageKind TargetKindOfName(const std::string& path) { return FirstNamed(path, TargetNamed); }

std::optional<std::string> UnwritableTargetName(const std::string& path) {
  // Only a name that falls through to raw: disk.zst.imgc is a compressed image.
  if (TargetKindOfName(path) != ImageKind::Raw) return std::nullopt;
  for (const KindLine& line : kKinds)
    if (line.suffix && !line.codec.sink && EndsWith(path, line.suffix))
      return path + ": this build cannot write " + line.name + "-compressed images";
  return std::nullopt;
}

Result<TDeviceTable> DescribeImage(ImageKind kind, platform::FileHandle& file, const std::string& path) {
  const KindLine* line = LineOf(kind);
  if (line && line->codec.describe) return line->codec.describe(file, path);
  // Recognised by its first bytes but not readable here: never taken for
  // raw, its compressed bytes would land on the target.
  if (line && line->content)
    return Failure{0, path + " is compressed with " + line->name + ", which this build cannot read"};
  return Failure{0, kUnreadableImageText};
}

std::unique_ptr<BlockSource> OpenBlockSource(const TDeviceTable& entry, platform::BlockIo& io) {
  const KindLine* line = LineOf(entry.Kind);
  if (!line || !line->codec.source) return nullptr;
  std::unique_ptr<BlockSource> source = line->codec.source(entry, io);
  // What a container records of its size is the most it may give.
  if (line->suffix && entry.FileSize != kUnknownSize) return HeldToRecordedSize(std::move(source), entry.FileSize);
  return source;
}

std::unique_ptr<BlockSink> OpenBlockSink(const TDeviceTable& entry, platform::BlockIo& io) {
  const KindLine* line = LineOf(entry.Kind);
  return line && line->codec.sink ? line->codec.sink(entry, io) : nullptr;
}

std::vector<KindFacts> ImageKindFacts() {
  std::vector<KindFacts> facts;
  for (const KindLine& line : kKinds)
    facts.push_back({line.kind, line.name, TextOf(line.format), TextOf(line.suffix), TextOf(line.dialog.label),
                     TextOf(line.dialog.pattern), line.listed});
  return facts;
}

}  // namespace velkora
