#include "devices/drive_services.h"

#include "devices/drive_medium.h"

namespace velkora {

bool AreSameEndpoint(const platform::FileHandle& a, const platform::FileHandle& b) {
  // A partition is part of its disk, and a loop device is its file: copying
  // one onto the other destroys the source too.
  const platform::Sysfs sysfs;
  return MediumOf(sysfs, a.Identity()).Shares(MediumOf(sysfs, b.Identity()));
}

}  // namespace velkora
