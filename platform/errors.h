#pragma once
// System error codes as the rest of the program sees them: plain errno values,
// with the classes that give a code its meaning in a copy.
#include <string>

namespace velkora::platform {

// What a call that this build cannot do yet fails with.
extern const int kErrorNotSupported;
// A new file was asked for and the name exists.
extern const int kErrorFileExists;

// The source has gone: the device was unplugged or the file removed.
bool IsSourceGoneError(int code);
// A medium error of the device, reported to the user as "Uncorrectable error".
bool IsUncorrectableError(int code);
// The system's own text for a code, as the C library gives it.
std::string SystemErrorText(int code);

}  // namespace velkora::platform
