#pragma once
// The SHA-256 of a source's own bytes as the copy reads them: a download
// (the .img.xz itself, not what it decodes to) compared with the digest its
// publisher gives for it.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/digest.h"
#include "platform/file_io.h"

namespace velkora {

// A digest in lowercase hexadecimal, as sha256sum writes it.
std::string HexOf(const platform::Sha256Digest& digest);

// Passes every call on to the source's handle and hashes the bytes read, in
// order and each once. A read that begins at or before the end of what was
// hashed adds what is new; one that begins past it (a reader that looks at a
// file's end first, the sectors after an unreadable one) adds nothing: those
// bytes are hashed only once everything before them has been.
class DigestingSource final : public platform::BlockIo {
 public:
  // A file or drive is read from its start again, as each copy does.
  explicit DigestingSource(platform::BlockIo& source);

  int64_t SeekAbsolute(int64_t offset) override;
  int64_t Read(void* buffer, int64_t n) override;
  int64_t Write(const void* buffer, int64_t n) override { return source_.Write(buffer, n); }
  bool Flush() override { return source_.Flush(); }
  bool Truncate(int64_t length) override { return source_.Truncate(length); }
  int LastError() const override { return source_.LastError(); }
  int64_t TransferGranularity() const override { return source_.TransferGranularity(); }
  bool Seekable() const override { return source_.Seekable(); }
  int64_t Size() override { return source_.Size(); }

  // Reads on from the end of what was hashed to the end of the source: what
  // a container's reader had no need of (padding, a zip's directory, the
  // rest of a pipe) is part of the file that was published. False when a
  // byte could not be read or a stop was asked for first.
  bool ReadToTheEnd(const std::function<bool()>& stopRequested);
  platform::Sha256Digest Digest() const { return sha_.SoFar(); }

 private:
  platform::BlockIo& source_;
  platform::Sha256 sha_;
  int64_t position_ = 0;
  int64_t hashedUpTo_ = 0;
};

}  // namespace velkora
