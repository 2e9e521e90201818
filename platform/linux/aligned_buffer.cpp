/*
 * Allocates heap blocks aligned to kAlignment and releases them with free; a zero size or a failed
 * allocation returns the buffer as default-constructed.
 */
#include "platform/aligned_buffer.h"

#include <cstdlib>

namespace velkora::platform {

void AlignedBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

AlignedBuffer AlignedBuffer::Allocate(size_t size) {
  AlignedBuffer buffer;
  void* memory = nullptr;
  if (size == 0 || ::posix_memalign(&memory, kAlignment, size) != 0) return buffer;
  buffer.data_.reset(static_cast<uint8_t*>(memory));
  buffer.size_ = size;
  return buffer;
}

}  // namespace velkora::platform
