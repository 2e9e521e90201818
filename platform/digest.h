#pragma once
// SHA-256 as the system's cryptography library computes it (OpenSSL's
// libcrypto on Linux, CNG on Windows), with the hardware's SHA instructions
// where the processor has them.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace velkora::platform {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Add(std::span<const uint8_t> bytes);
  // The digest of everything added so far; adding may go on after it.
  Sha256Digest SoFar() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velkora::platform
