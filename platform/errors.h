#pragma once
// System error codes as the rest of the program sees them: plain errno values,
// with the classes that give a code its meaning in a copy.
#include <string>

namespace velkora::platform {

// A new file was asked for and the name exists.
extern const int kErrorFileExists;
// A standard stream that the program was started without.
extern const int kErrorStreamClosed;
// What a write that moved fewer bytes than asked, without an error of its
// own, stands for: the medium is full.
extern const int kErrorMediumFull;
// A transfer that gave up waiting on a slow pipe because a stop was raised
// (platform/stop_event.h): a stop, not a fault of the endpoint.
extern const int kErrorStopped;

// A file that one process at a time may hold (platform/held_file.h) is held
// by another.
extern const int kErrorHeldElsewhere;
// A symbolic link stands on a path that must be reached without one.
extern const int kErrorLinkOnTheWay;

// The source has gone: the device was unplugged or the file removed.
bool IsSourceGoneError(int code);
// The reader of a pipe has gone (velkora ... | head): nothing written to it
// can arrive any more.
bool IsReaderGoneError(int code);
// A medium error of the device, reported to the user as "Uncorrectable error".
bool IsUncorrectableError(int code);
// The system's own text for a code, as the C library gives it.
std::string SystemErrorText(int code);

}  // namespace velkora::platform
