#include "workflow/map_pairing.h"

#include <algorithm>
#include <vector>

#include "copy/source_digest.h"
#include "platform/digest.h"
#include "platform/paths.h"

namespace velkora {
namespace {

constexpr int64_t kIdentifyingBytes = 1 << 20;
constexpr char kDigestPart[] = ", first and last MiB SHA-256 ";
constexpr char kUnreadable[] = "unreadable";

std::string Quoted(const std::string& text) { return "\"" + EscapeControlCharacters(text) + "\""; }

std::string FileNameOf(const std::string& path) {
  const size_t separator = path.find_last_of(platform::kFolderSeparators);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The SHA-256 of an image file's first and last mebibyte (the whole of a
// smaller one), read where they lie; "unreadable" when they cannot be had.
std::string EndsDigest(platform::BlockIo* opened) {
  const int64_t size = opened ? opened->Size() : -1;
  if (size < 0) return kUnreadable;
  platform::Sha256 digest;
  std::vector<uint8_t> buffer(static_cast<size_t>(kIdentifyingBytes));
  const int64_t first = std::min(size, kIdentifyingBytes);
  const int64_t lastFrom = std::max(first, size - kIdentifyingBytes);
  for (const auto& [from, length] : {std::pair{int64_t{0}, first}, std::pair{lastFrom, size - lastFrom}}) {
    if (length == 0) continue;
    if (opened->SeekAbsolute(from) != from || opened->Read(buffer.data(), length) != length) return kUnreadable;
    digest.Add({buffer.data(), static_cast<size_t>(length)});
  }
  opened->SeekAbsolute(0);
  return HexOf(digest.SoFar());
}

// Two names of a source are the same source. An image whose ends could not
// be read (a file on a failing disk) is named by its name and size alone.
bool SameSource(const std::string& mapped, const std::string& now) {
  if (mapped == now) return true;
  const size_t mappedDigest = mapped.find(kDigestPart);
  const size_t nowDigest = now.find(kDigestPart);
  if (mappedDigest == std::string::npos || nowDigest == std::string::npos) return false;
  const bool unreadable = mapped.ends_with(kUnreadable) || now.ends_with(kUnreadable);
  return unreadable && mapped.substr(0, mappedDigest) == now.substr(0, nowDigest);
}

// What maps of earlier versions said of an image, source or target: its size alone.
std::string SizeOnlyIdentity(const TDeviceTable& source) {
  return "image of " + std::to_string(BytesOf(source)) + " bytes";
}

}  // namespace

std::string SourceIdentityForMap(const TDeviceTable& source, platform::BlockIo* opened) {
  const int64_t size = BytesOf(source);
  if (source.IsFile)
    return "image " + Quoted(FileNameOf(source.FilePath)) + " of " + std::to_string(size) + " bytes" + kDigestPart +
           EndsDigest(opened);
  return "drive of " + std::to_string(size) + " bytes, model " + Quoted(source.IdentifyData.Model) + ", serial " +
         Quoted(source.IdentifyData.SN);
}

std::string TargetIdentityForMap(const TDeviceTable& source, const TDeviceTable& target, EndpointPlace targetPlace) {
  if (targetPlace == EndpointPlace::Stream) return "standard output, which keeps nothing to go on with";
  if (target.Kind == ImageKind::Discard) return "discarded, nothing kept to go on with";
  if (target.IsFile)
    return "image " + Quoted(FileNameOf(target.FilePath)) + " of " + std::to_string(BytesOf(source)) + " bytes";
  return "drive of " + std::to_string(BytesOf(target)) + " bytes, model " + Quoted(target.IdentifyData.Model) +
         ", serial " + Quoted(target.IdentifyData.SN);
}

std::optional<std::string> MapPairingRefusal(const RescuePlan& plan, const PairToContinue& pair,
                                             const std::string& shownMapPath) {
  const std::string map = "The map file " + shownMapPath;
  const int64_t sourceBytes = BytesOf(pair.source);
  if (plan.Size() != sourceBytes)
    return map + " belongs to another source: it maps " + std::to_string(plan.Size()) + " bytes, the source has " +
           std::to_string(sourceBytes);
  // A map of an earlier version names an image source by its size alone.
  const bool sizeOnly = pair.source.IsFile && plan.sourceIdentity == SizeOnlyIdentity(pair.source);
  if (plan.sourceIdentity && !sizeOnly && !SameSource(*plan.sourceIdentity, pair.sourceNow))
    return map + " belongs to another source: " + *plan.sourceIdentity + ", not " + pair.sourceNow;
  const std::string target =
      TargetIdentityForMap(pair.source, pair.target, pair.target.IsFile ? EndpointPlace::File : EndpointPlace::Drive);
  // Maps of earlier versions name an image target by its size alone.
  const bool targetSizeOnly = pair.target.IsFile && plan.targetIdentity == SizeOnlyIdentity(pair.source);
  if (plan.targetIdentity && *plan.targetIdentity != target && !targetSizeOnly)
    return map + " belongs to another target: " + *plan.targetIdentity + ", not " + target;
  // A drive is read in whole sectors: an area that begins inside one could
  // only be read by reading again what is finished.
  const int64_t sector = pair.source.IdentifyData.SectorSize;
  if (!pair.source.IsFile && sector > 0)
    for (const PlanArea& area : plan.Areas())
      if (area.position % sector != 0)
        return map + " does not fit this drive: its area at " + std::to_string(area.position) +
               " does not begin at a sector of " + std::to_string(sector) + " bytes";
  // An image longer than the source was never its copy.
  if (pair.targetFileLength > sourceBytes)
    return map + " belongs to another target: the image has " + std::to_string(pair.targetFileLength) +
           " bytes, the source " + std::to_string(sourceBytes);
  return std::nullopt;
}

int64_t ReopenPastTheTargetsEnd(RescuePlan& plan, int64_t targetLength) {
  int64_t reopened = 0;
  for (const PlanArea& area : plan.AreasWith("+-")) {
    if (area.End() <= targetLength) continue;
    const int64_t from = std::max(area.position, targetLength);
    plan.Mark(from, area.End() - from, kNotTried);
    reopened += area.End() - from;
  }
  return reopened;
}

}  // namespace velkora
