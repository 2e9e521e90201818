#pragma once
// The kinds of endpoints a copy reads and writes, in one table: how a kind
// is recognised, how a source of that kind is described, and the block
// streams that read and write it. A new kind is a file of its own in image/
// and one line in this table.
#include <memory>
#include <optional>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/block_stream.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr char kUnreadableImageText[] = "Selected file cannot be open; it is either damaged or inaccessible.";

// The kind's word in `velkora probe` ("raw", "compressed", "zstd", ...).
std::string KindName(ImageKind kind);
// The kind a `--format` word names ("raw", "imgc", "zst", "xz", "gz");
// nothing for any other word.
std::optional<ImageKind> WritableKindNamed(const std::string& name);

// The kind of an image file source by its name alone.
ImageKind SourceKindOfName(const std::string& path);
// The kind of a new target image file, by its name alone.
ImageKind TargetKindOfName(const std::string& path);
// Why a new target file of that name is refused: its name says a container
// this build cannot write (a build without the container libraries, or
// bzip2 and zip, which are only read). A raw file under such a name would
// pass for the container until it is read. Nothing for any other name.
std::optional<std::string> UnwritableTargetName(const std::string& path);

// Describes an image file source of the given kind, open as file.
Result<TDeviceTable> DescribeImage(ImageKind kind, platform::FileHandle& file, const std::string& path);

// The streams of an endpoint, over its open handle. Empty when the kind
// cannot be read (a discard target) or written.
std::unique_ptr<BlockSource> OpenBlockSource(const TDeviceTable& entry, platform::BlockIo& io);
std::unique_ptr<BlockSink> OpenBlockSink(const TDeviceTable& entry, platform::BlockIo& io);

}  // namespace velkora
