#include "workflow/map_pairing.h"

#include "common/copy_log.h"

namespace velkora {
namespace {

std::string Quoted(const std::string& text) { return "\"" + EscapeControlCharacters(text) + "\""; }

}  // namespace

std::string SourceIdentityForMap(const TDeviceTable& source) {
  const std::string size = std::to_string(BytesOf(source)) + " bytes";
  if (source.IsFile) return "image of " + size;
  return "drive of " + size + ", model " + Quoted(source.IdentifyData.Model) + ", serial " +
         Quoted(source.IdentifyData.SN);
}

std::string TargetIdentityForMap(const TDeviceTable& source, const TDeviceTable& target) {
  if (target.IsFile) return "image of " + std::to_string(BytesOf(source)) + " bytes";
  return SourceIdentityForMap(target);
}

std::optional<std::string> MapPairingRefusal(const RescuePlan& plan, const PairToContinue& pair,
                                             const std::string& shownMapPath) {
  const std::string map = "The map file " + shownMapPath;
  const int64_t sourceBytes = BytesOf(pair.source);
  if (plan.Size() != sourceBytes)
    return map + " belongs to another source: it maps " + std::to_string(plan.Size()) + " bytes, the source has " +
           std::to_string(sourceBytes);
  const std::string source = SourceIdentityForMap(pair.source);
  if (plan.sourceIdentity && *plan.sourceIdentity != source)
    return map + " belongs to another source: " + *plan.sourceIdentity + ", not " + source;
  const std::string target = TargetIdentityForMap(pair.source, pair.target);
  if (plan.targetIdentity && *plan.targetIdentity != target)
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

}  // namespace velkora
