#include "image/compressed_image.h"

#include "platform/errors.h"

namespace velkora {

// Placeholders until the format is written: every call fails, and the front
// ends never reach them because the endpoint choice refuses ".imgc" first.
int WriteImageHeader(platform::BlockIo&, const TDeviceTable&) { return platform::kErrorNotSupported; }

RecordRead ReadImageRecord(platform::BlockIo&, std::span<uint8_t>, std::span<uint8_t>) {
  return {RecordOutcome::BadBlock, 0};
}

int64_t EncodeImageRecord(std::span<const uint8_t>, std::span<uint8_t>) { return 0; }

}  // namespace velkora
