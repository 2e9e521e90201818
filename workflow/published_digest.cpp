#include "workflow/published_digest.h"

#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace velkora {
namespace {

constexpr size_t kDigestDigits = 64;
// Read as a stream to its end, a FIFO or another program's output included:
// a list of every file of a large distribution's archive, hundreds of
// thousands of lines, stays far below this, and holding it is no burden.
// More is no list of checksums, and is not read on.
constexpr size_t kLargestChecksumFile = size_t{64} << 20;
constexpr char kLargestChecksumFileText[] = "64 MiB";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<platform::Sha256Digest> DigestOfHex(std::string_view hex) {
  if (hex.size() != kDigestDigits) return std::nullopt;
  platform::Sha256Digest digest;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

// The last part of a name: the list may name "./disk.img.xz" or a folder.
std::string_view FileNameOf(std::string_view path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.rfind('/');
#endif
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// sha256sum writes a name holding a backslash or a line break escaped, and
// marks its line with a backslash in front.
std::string Unescaped(std::string_view name) {
  std::string plain;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size()) {
      const char next = name[++i];
      plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      plain += name[i];
    }
  }
  return plain;
}

struct ChecksumLine {
  platform::Sha256Digest digest;
  std::optional<std::string> name;  // none on a line of the digest alone
};

// The tag form's "SHA256 (NAME) = HEX", the name as written.
std::optional<ChecksumLine> ParseTagLine(std::string_view line) {
  constexpr std::string_view kOpening = "SHA256 (", kClosing = ") = ";
  if (line.substr(0, kOpening.size()) != kOpening) return std::nullopt;
  const size_t close = line.rfind(kClosing);
  if (close == std::string_view::npos || close < kOpening.size()) return std::nullopt;
  const auto digest = DigestOfHex(line.substr(close + kClosing.size()));
  if (!digest) return std::nullopt;
  return ChecksumLine{*digest, std::string(line.substr(kOpening.size(), close - kOpening.size()))};
}

// sha256sum's "HEX  NAME" or "HEX *NAME", the name as written, or the
// digits alone.
std::optional<ChecksumLine> ParseDigestFirstLine(std::string_view line) {
  const auto digest = DigestOfHex(line.substr(0, kDigestDigits));
  if (!digest) return std::nullopt;
  const std::string_view rest = line.substr(kDigestDigits);
  if (rest.find_first_not_of(" \t") == std::string_view::npos) return ChecksumLine{*digest, std::nullopt};
  if (rest.size() < 3 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*')) return std::nullopt;
  return ChecksumLine{*digest, std::string(rest.substr(2))};
}

// Either form, or the digits alone; anything else (a comment, another
// algorithm) is no line. A backslash in front marks a line whose name is
// escaped. The name is taken exactly as it stands: a blank at its end is
// part of it.
std::optional<ChecksumLine> ParseChecksumLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  std::optional<ChecksumLine> parsed = ParseTagLine(line);
  if (!parsed) parsed = ParseDigestFirstLine(line);
  if (parsed && escaped && parsed->name) parsed->name = Unescaped(*parsed->name);
  return parsed;
}

std::vector<ChecksumLine> ChecksumLines(std::string_view text) {
  std::vector<ChecksumLine> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto line = ParseChecksumLine(text.substr(start, end - start))) lines.push_back(*line);
    start = end + 1;
  }
  return lines;
}

// Lines that name the source twice must agree: two different digests leave
// nothing to check against.
Result<platform::Sha256Digest> DigestInLines(const std::vector<ChecksumLine>& lines, const std::string& sourcePath) {
  if (lines.empty()) return Failure{0, "holds no SHA-256 digest"};
  const bool named = sourcePath != "-";
  const std::string_view sourceName = FileNameOf(sourcePath);
  std::optional<platform::Sha256Digest> found;
  for (const ChecksumLine& line : lines) {
    if (!named || !line.name || FileNameOf(*line.name) != sourceName) continue;
    if (found && *found != line.digest) return Failure{0, "gives two different digests for " + std::string(sourceName)};
    found = line.digest;
  }
  if (found) return *found;
  if (lines.size() == 1 && !lines.front().name) return lines.front().digest;
  if (!named) return Failure{0, "names files, and standard input has no name"};
  return Failure{0, "has no line for " + std::string(sourceName) + ": it names only other files"};
}

Result<PublishedDigest> DigestFromFile(const std::string& file, const std::string& sourcePath) {
  const std::string shown = platform::AbsoluteFormOf(file);
  const platform::NamedFileContent read = platform::ReadNamedFile(file, kLargestChecksumFile);
  if (read.tooLarge)
    return Failure{0, "The checksum file " + shown + " holds more than " + kLargestChecksumFileText +
                          ", more than any list of checksums"};
  if (read.stopped) return Failure{platform::kErrorStopped, "The checksum file " + shown + " was not read: stopped"};
  if (read.notAFile)
    return Failure{0, "The checksum file " + shown + " cannot be read: it is neither a file nor a pipe"};
  if (!read.content) return Failure{0, "The checksum file " + shown + " cannot be read"};
  const Result<platform::Sha256Digest> digest = DigestInChecksumList(*read.content, sourcePath);
  if (!digest) return Failure{0, "The checksum file " + shown + " " + digest.Error().text};
  return PublishedDigest{digest.Value(), shown};
}

}  // namespace

Result<platform::Sha256Digest> DigestInChecksumList(std::string_view text, const std::string& sourcePath) {
  return DigestInLines(ChecksumLines(text), sourcePath);
}

Result<PublishedDigest> ReadPublishedDigest(const std::string& digestOrFile, const std::string& sourcePath) {
  if (const auto digest = DigestOfHex(digestOrFile)) return PublishedDigest{*digest, "given"};
  if (platform::PathKindOf(digestOrFile, platform::FollowLinks::Yes) == platform::PathKind::Missing)
    return Failure{0, "--sha256 takes 64 hexadecimal digits or a checksum file: " + digestOrFile + " is neither"};
  return DigestFromFile(digestOrFile, sourcePath);
}

std::optional<PublishedDigest> DigestBesideImage(const TDeviceTable& source) {
  if (!source.IsFile || source.FilePath == "-") return std::nullopt;
  const std::string beside = source.FilePath + ".sha256";
  if (platform::PathKindOf(beside, platform::FollowLinks::Yes) == platform::PathKind::Missing) return std::nullopt;
  Result<PublishedDigest> read = DigestFromFile(beside, source.FilePath);
  if (read) return read.Value();
  return PublishedDigest{{}, platform::AbsoluteFormOf(beside), read.Error().text + ": the source is not checked"};
}

}  // namespace velkora
