#pragma once
// Tells whether a file can serve as a copy source, and describes it like a drive.
#include <string>

#include "common/endpoint_table.h"

namespace velkora {

inline constexpr int64_t kImageSectorSize = 512;
inline constexpr int64_t kRawImageBusType = 200;
inline constexpr int64_t kRawImageMaximumSectorsTransfer = 65536;

// Fills the entry for the file at path and returns true when it can be copied
// from: a raw image by its length, a compressed image (".imgc" in any case)
// by its header. On false the entry is to be discarded; openError then holds
// the system's code when the file could not be opened, measured or its header
// read, else 0 (the file holds nothing to copy).
bool ProbeImageFile(const std::string& path, TDeviceTable& entry, int* openError = nullptr);

}  // namespace velkora
