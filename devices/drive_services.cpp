#include "devices/drive_services.h"

#include <algorithm>

#include "devices/drive_catalog.h"

namespace velkora {
namespace {

// The disks under a block device; a device the kernel does not describe
// stands for itself.
std::vector<std::string> DisksOf(const platform::Sysfs& sysfs, uint64_t device) {
  const std::optional<std::string> name = BlockDeviceName(sysfs, device);
  return name ? DisksUnder(sysfs, *name) : std::vector<std::string>{platform::DeviceNumberText(device)};
}

}  // namespace

bool AreSameEndpoint(const platform::FileHandle& a, const platform::FileHandle& b) {
  const platform::EndpointIdentity first = a.Identity(), second = b.Identity();
  if (!first.isBlockDevice || !second.isBlockDevice) return first == second;
  // A partition is part of its disk: copying one onto the other destroys the source too.
  const platform::Sysfs sysfs;
  const std::vector<std::string> left = DisksOf(sysfs, first.device), right = DisksOf(sysfs, second.device);
  return std::any_of(left.begin(), left.end(), [&](const std::string& disk) {
    return std::find(right.begin(), right.end(), disk) != right.end();
  });
}

}  // namespace velkora
