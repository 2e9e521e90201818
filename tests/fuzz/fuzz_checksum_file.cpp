// Fuzz target for the checksum file reader: any bytes as the text of a
// checksum file given with --sha256, asked for the digest of a source whose
// name is the input's first line. Whatever it answers, the same file twice
// over answers the same: a name given the same digest twice is still that
// digest, and a file that is refused stays refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workflow/published_digest.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_checksum_file: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string source = "/images/" + std::string(input.substr(0, lineEnd));
  const std::string_view text = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
  const velkora::Result<velkora::platform::Sha256Digest> once = velkora::DigestInChecksumList(text, source);
  // Joined on a line of its own, as cat would join it.
  std::string twice(text);
  if (!twice.empty() && twice.back() != '\n') twice += '\n';
  twice += text;
  const velkora::Result<velkora::platform::Sha256Digest> again = velkora::DigestInChecksumList(twice, source);
  // A lone line of digits answers for any source once, and is two lines twice.
  if (once && again && once.Value() != again.Value()) Fail("the same file twice gives another digest");
  if (!once && again) Fail("a refused file is taken when given twice");
  (void)velkora::DigestInChecksumList(text, "-");
  return 0;
}
