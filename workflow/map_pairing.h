#pragma once
// Which source and which target a rescue map belongs to. Our maps name both
// in comment lines; a map of another tool says only the source's size, by
// where its last area ends. A copy goes on from a map only with its own pair,
// and only over what its target really holds.
#include <cstdint>
#include <optional>
#include <string>

#include "common/copy_log.h"
#include "common/endpoint_table.h"
#include "copy/rescue_plan.h"
#include "platform/file_io.h"

namespace velkora {

// "drive of N bytes, model "M", serial "S"" for a drive; for an image file
// its name, size and the SHA-256 of its first and last mebibyte, read from
// the open source: another file of the same size is another source.
std::string SourceIdentityForMap(const TDeviceTable& source, platform::BlockIo* opened);
// A drive as a target is named; an image file by its name and the size it
// is to reach, the source's. A discard target and standard output keep nothing to go on
// with, and say so: such a map pairs with no file.
std::string TargetIdentityForMap(const TDeviceTable& source, const TDeviceTable& target, EndpointPlace targetPlace);

struct PairToContinue {
  const TDeviceTable& source;
  const TDeviceTable& target;
  // The source's identity now (SourceIdentityForMap).
  const std::string& sourceNow;
  // The target image file's length now, from its open handle; -1 for a drive.
  int64_t targetFileLength = -1;
};

// Why the map cannot go on with this pair: the line that refuses it.
std::optional<std::string> MapPairingRefusal(const RescuePlan& plan, const PairToContinue& pair,
                                             const std::string& shownMapPath);

// A map may call bytes read (or unreadable, written as zeros) only where the
// target holds them: what it calls so past the target's end (a file cut
// short since) is to be read again. Returns the bytes so reopened.
int64_t ReopenPastTheTargetsEnd(RescuePlan& plan, int64_t targetLength);

}  // namespace velkora
