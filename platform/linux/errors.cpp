#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace velkora::platform {

const int kErrorFileExists = EEXIST;
const int kErrorMediumFull = ENOSPC;
const int kErrorStreamClosed = EBADF;
const int kErrorStopped = ECANCELED;
const int kErrorHeldElsewhere = EWOULDBLOCK;
const int kErrorLinkOnTheWay = ELOOP;

bool IsSourceGoneError(int code) { return code == ENODEV || code == ENXIO || code == ENOENT || code == ENOMEDIUM; }

bool IsReaderGoneError(int code) { return code == EPIPE; }

bool IsUncorrectableError(int code) { return code == EIO || code == ENODATA; }

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  // The GNU variant returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

}  // namespace velkora::platform
