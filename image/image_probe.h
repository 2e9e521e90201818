#pragma once
// Tells whether a file can serve as a copy source, and describes it like a drive.
#include <memory>
#include <string>

#include "common/endpoint_table.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr int64_t kImageSectorSize = 512;
inline constexpr int64_t kRawImageBusType = 200;
inline constexpr int64_t kRawImageMaximumSectorsTransfer = 65536;

// Fills the entry for the file at path and returns true when it can be copied
// from: a raw image by its length, a compressed image (".imgc" in any case)
// by its header. On false the entry is to be discarded; openError then holds
// the system's code when the file could not be opened, measured or its header
// read, else 0 (the file holds nothing to copy, or it opened but is neither a
// regular file nor a block device). When probedHandle is given, a file that
// can be copied from is handed over open, so that the copy reads the very
// file that was described (a file replaced under the same name is not the
// one chosen).
bool ProbeImageFile(const std::string& path, TDeviceTable& entry, int* openError = nullptr,
                    std::unique_ptr<platform::FileHandle>* probedHandle = nullptr);

// The same for a file already open on handle, named path.
bool ProbeImageHandle(platform::FileHandle& handle, const std::string& path, TDeviceTable& entry, int& error);

}  // namespace velkora
