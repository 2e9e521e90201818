#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velkora::platform {

// A buffer aligned for direct transfers to block devices. Empty when the
// memory could not be obtained.
class AlignedBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  AlignedBuffer() = default;
  static AlignedBuffer Allocate(size_t size);

  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

}  // namespace velkora::platform
