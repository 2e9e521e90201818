// velkora-helper DRIVE-PATH: started by velkora and velkorandimastrix through
// pkexec, for one drive, with its standard input their end of a private socket.
#include <cstdio>
#include <optional>
#include <string>

#include "devices/drive_catalog.h"
#include "helper/helper_session.h"
#include "platform/child_process.h"
#include "platform/message_socket.h"
#include "platform/process_signals.h"

namespace {

constexpr char kUsage[] =
    "velkora-helper DRIVE-PATH\n"
    "Takes the steps of a copy that need root (locking, opening and releasing the drive) for velkora and\n"
    "velkorandimastrix when they run without root. They start it through pkexec, with their socket as its\n"
    "standard input; it is not meant to be started by hand.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "velkora-helper: %s\n%s", problem, kUsage);
  return velkora::kHelperUsage;
}

}  // namespace

int main(int argc, char** argv) {
  namespace platform = velkora::platform;
  platform::EnsureStandardDescriptorsOpen();
  platform::InstallOrderlyEndSignals();
  if (argc != 2) return Usage("one drive path expected");
  if (!platform::RunningAsRoot()) return Usage("it must run as root");
  int error = 0;
  std::optional<platform::MessageSocket> socket = platform::MessageSocket::Adopt(platform::OwnedDescriptor(0), &error);
  if (!socket) return Usage("its standard input is not the socket of the program that started it");
  // A listing of its own, made now: nothing is kept from an earlier session.
  velkora::DriveCatalog catalog;
  return velkora::ServeDrive(argv[1], *socket, catalog);
}
