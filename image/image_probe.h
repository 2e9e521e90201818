#pragma once
// Tells whether a file can serve as a copy source, and describes it like a
// drive. The content decides the kind where it says one (a compressed image,
// or a container of the kind table), whatever the name says; the name decides
// where the content says nothing.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "image/image_kinds.h"
#include "platform/file_io.h"

namespace velkora {

// What standard input is called where a name would be shown.
inline constexpr char kStandardInputName[] = "standard input";

// A file that can be copied from, described, and open: the copy reads the
// very file that was described (a file replaced under the same name since is
// not the one chosen).
struct ProbedImage {
  TDeviceTable entry;
  std::unique_ptr<platform::FileHandle> handle;
  ImageKind nameKind = ImageKind::Raw;  // what the name alone says, to tell when the content disagrees
};

// Describes the file at path. A failure carries the system's code when the
// file could not be opened or read; otherwise code 0 and the reason
// (kUnreadableImageText when the file holds nothing to copy, or is neither a
// regular file nor a block device).
Result<ProbedImage> ProbeImage(const std::string& path);

// What refuses standard input that was closed when the program started.
inline constexpr char kClosedStandardInputText[] = "standard input is closed";

// Standard input as a source: read in sequence from where it stands, even
// when it is a file; its kind by its first bytes (which are put back to be
// copied), its size known where a compressed image's header gives it or,
// for a raw image, a file holds it past where it stands. A zip archive
// needs a file name.
Result<ProbedImage> ProbeStandardInput();

}  // namespace velkora
