/*
 * Hands out memory aligned to kAlignment; a size of zero or a failed allocation gives an empty
 * buffer. Memory from _aligned_malloc must go back through _aligned_free, hence the deleter.
 */
#include "platform/aligned_buffer.h"

#include <malloc.h>

namespace velkora::platform {

void AlignedBuffer::Free::operator()(uint8_t* p) const { _aligned_free(p); }

AlignedBuffer AlignedBuffer::Allocate(size_t size) {
  AlignedBuffer buffer;
  if (size == 0) return buffer;
  void* memory = _aligned_malloc(size, kAlignment);
  if (!memory) return buffer;
  buffer.data_.reset(static_cast<uint8_t*>(memory));
  buffer.size_ = size;
  return buffer;
}

}  // namespace velkora::platform
