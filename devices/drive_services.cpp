#include "devices/drive_services.h"

#include "devices/drive_medium.h"

namespace velkora {

bool AreSameEndpoint(const platform::EndpointIdentity& a, const platform::EndpointIdentity& b) {
  // A partition is part of its disk, and a loop device is its file: copying
  // one onto the other destroys the source too.
  const platform::Sysfs sysfs;
  return MediumOf(sysfs, a).Shares(MediumOf(sysfs, b));
}

bool IsOnSourceMedium(const std::string& path, const EndpointState& state) {
  const platform::Sysfs sysfs;
  return MediumOfPath(sysfs, path).Shares(MediumOfSource(sysfs, state));
}

}  // namespace velkora
