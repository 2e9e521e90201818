#pragma once
// What the images in compressed containers share: how a probe describes
// one, by its container's name for the kind and, where the container
// records it, the size of the raw image inside.
#include <cstdint>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "platform/file_io.h"

namespace velkora {

// The entry of a raw image of `imageBytes` bytes (kUnknownSize when only its
// end will tell) inside a container of `kind` named `path`. The model is the
// container's name in capitals and the file name ("XZ disk.img.xz").
TDeviceTable ContainedImageEntry(ImageKind kind, const char* containerName, const std::string& path,
                                 int64_t imageBytes);

// The container's own length for the progress: 0 for a pipe.
int64_t ContainerBytes(platform::BlockIo& io);

// The line that refuses a container source whose decoded bytes are an image
// still packed (an .img.xz in a zip, an .imgc in a gzip), which would reach
// the target compressed: "disk.zip holds an xz-compressed file: extract it
// first", or "... holds a compressed image: ..." for this program's own.
std::string PackedImageRefusal(const std::string& path, ImageKind packed);

}  // namespace velkora
