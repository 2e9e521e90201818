#include "workflow/published_digest.h"

#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/paths.h"

namespace velkora {
namespace {

constexpr size_t kDigestDigits = 64;
// A distribution's list of every file it publishes stays far below this.
constexpr size_t kLargestChecksumFile = 1 << 20;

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

// "HEX  NAME" or "HEX *NAME" (sha256sum), "SHA256 (NAME) = HEX" (--tag), or
// the digits alone; anything else (a comment, another algorithm) is no line.
std::optional<ChecksumLine> ParseChecksumLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.substr(0, 8) == "SHA256 (") {
    const size_t close = line.rfind(") = ");
    if (close == std::string_view::npos || close < 8) return std::nullopt;
    const auto digest = DigestOfHex(line.substr(close + 4));
    if (!digest) return std::nullopt;
    return ChecksumLine{*digest, std::string(line.substr(8, close - 8))};
  }
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  const auto digest = DigestOfHex(line.substr(0, kDigestDigits));
  if (!digest) return std::nullopt;
  const std::string_view rest = line.substr(kDigestDigits);
  if (rest.empty()) return ChecksumLine{*digest, std::nullopt};
  if (rest.size() < 3 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*')) return std::nullopt;
  const std::string_view name = rest.substr(2);
  return ChecksumLine{*digest, escaped ? Unescaped(name) : std::string(name)};
}

std::vector<ChecksumLine> ChecksumLines(const std::string& text) {
  std::vector<ChecksumLine> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (auto line = ParseChecksumLine(std::string_view(text).substr(start, end - start))) lines.push_back(*line);
    start = end + 1;
  }
  return lines;
}

Result<PublishedDigest> DigestFromFile(const std::string& file, const std::string& sourcePath) {
  const std::string shown = platform::AbsoluteFormOf(file);
  const std::optional<std::string> text = platform::ReadSmallFile(file, kLargestChecksumFile);
  if (!text) return Failure{0, "The checksum file " + shown + " cannot be read"};
  const std::vector<ChecksumLine> lines = ChecksumLines(*text);
  if (lines.empty()) return Failure{0, "The checksum file " + shown + " holds no SHA-256 digest"};
  const bool named = sourcePath != "-";
  const std::string_view sourceName = FileNameOf(sourcePath);
  for (const ChecksumLine& line : lines)
    if (named && line.name && FileNameOf(*line.name) == sourceName) return PublishedDigest{line.digest, shown};
  if (lines.size() == 1 && !lines.front().name) return PublishedDigest{lines.front().digest, shown};
  if (!named) return Failure{0, "The checksum file " + shown + " names files, and standard input has no name"};
  return Failure{
      0, "The checksum file " + shown + " has no line for " + std::string(sourceName) + ": it names only other files"};
}

}  // namespace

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
