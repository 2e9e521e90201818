#include "platform/errors.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

constexpr int kErrorNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, not named by MinGW's headers

}  // namespace

// A new file is made with CREATE_NEW, which refuses an existing name with
// this code (CREATE_ALWAYS would have said ERROR_ALREADY_EXISTS and emptied it).
const int kErrorFileExists = ERROR_FILE_EXISTS;
const int kErrorMediumFull = ERROR_DISK_FULL;
// What GetStdHandle gives a process started without the stream is no handle.
const int kErrorStreamClosed = ERROR_INVALID_HANDLE;
const int kErrorStopped = ERROR_OPERATION_ABORTED;
// A second opener is refused by the share mode of the handle we hold.
const int kErrorHeldElsewhere = ERROR_SHARING_VIOLATION;
const int kErrorLinkOnTheWay = ERROR_CANT_RESOLVE_FILENAME;

// Besides "not found" and "no longer available", an unplugged USB drive says
// it is not connected or no such device, or that a device attached to the
// system is not functioning (31) or the semaphore timed out (121, its
// bridge stopped answering); a reader whose card was taken out says it is
// not ready, that there is no medium (1112) or that the medium changed (1110).
bool IsSourceGoneError(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case kErrorNoSuchDevice:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED: return true;
    default: return false;
  }
}

// A pipe whose reader has closed its end refuses writes with "the pipe is
// being closed", or with "the pipe has been ended" once it is gone.
bool IsReaderGoneError(int code) { return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE; }

// "Uncorrectable error" stands for the device I/O error alone. A data (CRC)
// error, which many disks give for a bad sector, keeps the system's own
// words ("Data error (cyclic redundancy check)"): they say more.
bool IsUncorrectableError(int code) { return code == ERROR_IO_DEVICE; }

std::string SystemErrorText(int code) {
  wchar_t text[512] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, 512, nullptr);
  if (length == 0) return "Unknown error " + std::to_string(code);
  return Utf8FromWide(std::wstring_view(text, length));
}

}  // namespace velkora::platform
