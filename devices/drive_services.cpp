#include "devices/drive_services.h"

namespace velkora {

bool AreSameEndpoint(const platform::FileHandle& a, const platform::FileHandle& b) {
  return a.Identity() == b.Identity();
}

}  // namespace velkora
