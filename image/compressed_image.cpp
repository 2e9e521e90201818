#include "image/compressed_image.h"

#include "platform/errors.h"

namespace velkora {

// Placeholders until the format is written: every call fails, and the front
// ends never reach them because they refuse ".imgc" endpoints first.
int WriteImageHeader(platform::BlockIo&, const TDeviceTable&) { return platform::kErrorNotSupported; }

RecordRead ReadImageRecord(platform::BlockIo&, uint8_t*, uint8_t*) {
  return {RecordOutcome::BadBlock, 0};
}

int64_t EncodeImageRecord(const uint8_t*, int64_t, uint8_t*) { return 0; }

}  // namespace velkora
