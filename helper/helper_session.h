#pragma once
// One session of velkora-helper, the program that takes, as root, the steps
// of a copy that need root, for a program that runs without it: reserving
// and locking one drive (unmounting its file systems and claiming it),
// opening it and passing the open descriptor back, asking the kernel to read
// its partition table again, and releasing it.
//
// It trusts nothing it is told. It serves only the drive named when it was
// started, and only when that is a whole drive of its own listing that holds
// neither the running system nor active swap; requests name the drive by
// device number and must name that one. It serves the medium the drive holds
// at the start (its device, disk sequence number and a loop device's file):
// once another medium is under the name, every request is refused, and each
// descriptor is checked against that medium after it is opened. Requests are
// messages of one fixed size; one that is malformed, of another size, carries
// a descriptor or comes out of turn (a release with nothing held, a re-read,
// an open for writing or a second lock without a lock) is refused and ends
// the session. However the session ends (the program closes its end or dies,
// a refusal, SIGTERM), what it reserved and locked is released and its file
// systems are mounted again, onto the same folders, except those of a drive
// it handed out for writing: the program may have written over them, and
// only its word at the release that it wrote nothing brings them back. It
// keeps nothing once it ends.
#include <string>

#include "devices/drive_catalog.h"
#include "devices/volume_lock.h"
#include "platform/message_socket.h"

namespace velkora {

enum HelperExitStatus : int {
  kHelperEnded = 0,    // the program ended the session; everything was released
  kHelperRefused = 1,  // the drive or a request was refused; everything was released
  kHelperUsage = 2,    // not started as velkora starts it
};

// Serves the drive of that path to the program at the other end of the
// socket until the session ends, and returns the exit status.
int ServeDrive(const std::string& devicePath, platform::MessageSocket& socket, DriveCatalog& catalog,
               const VolumeSources& sources = {});

}  // namespace velkora
