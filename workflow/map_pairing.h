#pragma once
// Which source and which target a rescue map belongs to. Our maps name both
// in comment lines; a map of another tool says only the source's size, by
// where its last area ends. A copy goes on from a map only with its own pair.
#include <cstdint>
#include <optional>
#include <string>

#include "common/endpoint_table.h"
#include "copy/rescue_plan.h"

namespace velkora {

// "drive of N bytes, model "M", serial "S"", or "image of N bytes".
std::string SourceIdentityForMap(const TDeviceTable& source);
// A drive as a source is named; an image file by the size it is to reach,
// the source's.
std::string TargetIdentityForMap(const TDeviceTable& source, const TDeviceTable& target);

struct PairToContinue {
  const TDeviceTable& source;
  const TDeviceTable& target;
  // The target image file's length now, -1 for a drive.
  int64_t targetFileLength = -1;
};

// Why the map cannot go on with this pair: the line that refuses it.
std::optional<std::string> MapPairingRefusal(const RescuePlan& plan, const PairToContinue& pair,
                                             const std::string& shownMapPath);

}  // namespace velkora
