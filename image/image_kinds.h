#pragma once
// The kinds of endpoints a copy reads and writes, in one table: how a kind
// is recognised, what the front ends call it and offer it as, and the block
// streams that read and write it. A new kind is a file of its own in image/
// and one line in this table.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr char kUnreadableImageText[] = "Selected file cannot be open; it is either damaged or inaccessible.";

// The kind's word in `velkora probe` ("raw", "compressed", "zstd", ...).
std::string KindName(ImageKind kind);
// The kind a `--format` word names, where this build writes it; nothing for
// any other word.
std::optional<ImageKind> WritableKindNamed(const std::string& name);

// The kind whose valid header the first bytes begin with (see
// content_signature.h); nothing where they say none (a raw image, an image of
// another program's, or a container whose header is damaged). Where they
// begin as more than one kind, as skippable frames alone begin zstd and lz4
// streams alike, the kind whose name ending `path` has, else zstd.
std::optional<ImageKind> KindByContent(std::span<const uint8_t> firstBytes, const std::string& path = {});
// Whether a source of this kind is a container whose bytes are decoded.
bool IsContainerKind(ImageKind kind);
// The kind of an image file source by its name alone.
ImageKind SourceKindOfName(const std::string& path);
// The kind of a new target image file, by its name alone.
ImageKind TargetKindOfName(const std::string& path);
// Why a new target file of that name is refused: its name says a container
// this build cannot write, one whose line in the kind table has no writer (a
// build without the container libraries, or bzip2 and zip, which are only
// read). A raw file under such a name would
// pass for the container until it is read. Nothing for any other name.
std::optional<std::string> UnwritableTargetName(const std::string& path);

// Describes an image file source of the given kind, open as file.
Result<TDeviceTable> DescribeImage(ImageKind kind, platform::FileHandle& file, const std::string& path);

// The streams of an endpoint, over its open handle. Empty when the kind
// cannot be read (a discard target) or written.
std::unique_ptr<BlockSource> OpenBlockSource(const TDeviceTable& entry, platform::BlockIo& io);
std::unique_ptr<BlockSink> OpenBlockSink(const TDeviceTable& entry, platform::BlockIo& io);

// What the front ends say of a kind and offer it as, the same in every build
// (one that cannot read a container still names it).
struct KindFacts {
  ImageKind kind = ImageKind::Raw;
  std::string name;           // as `velkora probe` names it: "zstd"
  std::string format;         // as `--format` names it ("zst"); empty for a kind that is never written
  std::string suffix;         // a container's name ending (".zst"); empty for the program's own kinds
  std::string dialogLabel;    // its own filter in the file dialogs; empty for a download
  std::string dialogPattern;  // its files in the file dialogs ("*.img.zst"); empty when they offer none
  int listed = 0;             // its place in the lists of what can be opened (the usage, the open dialog)
};

// Every kind, in the table's order: the order of the lists of what can be
// written.
std::vector<KindFacts> ImageKindFacts();

}  // namespace velkora
