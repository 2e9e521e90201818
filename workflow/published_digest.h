#pragma once
// The digest a publisher gives for a download, as people pass it on: the 64
// hexadecimal digits themselves, or a checksum file in sha256sum's format
// (or the BSD tag format of `sha256sum --tag`).
#include <optional>
#include <string>
#include <string_view>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "platform/digest.h"

namespace velkora {

struct PublishedDigest {
  platform::Sha256Digest digest = {};
  // Where it came from, for the log: "given", or the checksum file's path.
  std::string from;
  // Not empty: a checksum file beside the source gave no digest for it, and
  // this says why; the copy goes on unchecked.
  std::string unusable = {};
};

// --sha256's value for the source at sourcePath ("-": standard input, which
// has no name to look up): 64 hexadecimal digits, or a checksum file whose
// line for the source's file name, or whose only line without a name, gives
// the digest. The file may be a pipe (a FIFO, a shell's <(...)); names are
// matched exactly, after sha256sum's escapes are undone. A file that names
// only other files, or gives the source two different digests, is refused.
Result<PublishedDigest> ReadPublishedDigest(const std::string& digestOrFile, const std::string& sourcePath);

// The digest a checksum file's text gives the source at sourcePath, as
// above; the failure's text says why it gives none ("holds no SHA-256
// digest"), to follow the file's name.
Result<platform::Sha256Digest> DigestInChecksumList(std::string_view text, const std::string& sourcePath);

// The windows check a source image against NAME.sha256 beside it. Nothing
// when the source is no image file or has none; a file beside it that gives
// no digest for it comes back unusable, for the copy to say so.
std::optional<PublishedDigest> DigestBesideImage(const TDeviceTable& source);

}  // namespace velkora
