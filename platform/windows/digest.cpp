#include "platform/digest.h"

// bcrypt.h uses the base types that windows.h declares.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <new>

namespace velkora::platform {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

struct HashFree {
  void operator()(void* hash) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash)); }
};
using Hash = std::unique_ptr<void, HashFree>;

// The algorithm provider is opened once and kept for the process.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) throw std::bad_alloc();
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  Hash hash;
};

// CNG fails these calls only when it cannot get memory (SHA-256 is always there).
Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(Sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0))) throw std::bad_alloc();
  state_->hash.reset(hash);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Add(std::span<const uint8_t> bytes) {
  // One call takes at most 4 GiB - 1.
  constexpr size_t kLargestPiece = 1u << 30;
  while (!bytes.empty()) {
    const std::span<const uint8_t> piece = bytes.first(std::min(bytes.size(), kLargestPiece));
    if (!Succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_->hash.get()), const_cast<PUCHAR>(piece.data()),
                                  static_cast<ULONG>(piece.size()), 0)))
      throw std::bad_alloc();
    bytes = bytes.subspan(piece.size());
  }
}

Sha256Digest Sha256::SoFar() const {
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!Succeeded(BCryptDuplicateHash(static_cast<BCRYPT_HASH_HANDLE>(state_->hash.get()), &copy, nullptr, 0, 0)))
    throw std::bad_alloc();
  const Hash owned(copy);
  Sha256Digest digest{};
  if (!Succeeded(BCryptFinishHash(copy, digest.data(), static_cast<ULONG>(digest.size()), 0))) throw std::bad_alloc();
  return digest;
}

}  // namespace velkora::platform
