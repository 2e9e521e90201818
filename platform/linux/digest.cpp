/*
 * Computes SHA-256 over bytes added piece by piece, in a libcrypto context kept behind the state
 * pointer. Add feeds the running context, while SoFar finishes a copy of it, so a digest can be
 * taken midway and more bytes added afterwards.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

#include <new>

namespace velkora::platform {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context NewContext() {
  Context context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  return context;
}

}  // namespace

struct Sha256::State {
  Context context = NewContext();
};

// libcrypto fails these calls only when it cannot get memory.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;
// The context moves along with the state, so a moved-from object may only be destroyed or assigned
// to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Add(std::span<const uint8_t> bytes) {
  // An empty span may carry a null pointer and would not change the digest.
  if (!bytes.empty() && EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
    throw std::bad_alloc();
}

Sha256Digest Sha256::SoFar() const {
  const Context copy = NewContext();
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_MD_CTX_copy_ex(copy.get(), state_->context.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1)
    throw std::bad_alloc();
  return digest;
}

}  // namespace velkora::platform
