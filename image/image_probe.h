#pragma once
// Tells whether a file can serve as a copy source, and describes it like a drive.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/image_kinds.h"
#include "platform/file_io.h"

namespace velkora {

// A file that can be copied from, described, and open: the copy reads the
// very file that was described (a file replaced under the same name since is
// not the one chosen).
struct ProbedImage {
  TDeviceTable entry;
  std::unique_ptr<platform::FileHandle> handle;
};

// Describes the file at path: a raw image by its length, a compressed image
// (".imgc" in any case) by its header. A failure carries the system's code
// when the file could not be opened, measured or its header read; otherwise
// code 0 and, for a compressed download (gzip, xz, ...), the reason, else
// kUnreadableImageText (the file holds nothing to copy, or it is neither a
// regular file nor a block device).
Result<ProbedImage> ProbeImage(const std::string& path);

// The same for a file already open on handle, named path.
Result<TDeviceTable> ProbeImageHandle(platform::FileHandle& handle, const std::string& path);

}  // namespace velkora
