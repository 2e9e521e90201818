#pragma once
// Questions about names in the file system, asked without opening them.
#include <string>

namespace velkora::platform {

// The characters after which a file's name begins in a path: "/" on Linux;
// "\\", "/" and the colon of a drive ("C:disk.img") on Windows.
extern const char kFolderSeparators[];
// Whether "\" separates folders (Windows). A name there never holds one, nor
// a control character, so shown names keep their backslashes single.
extern const bool kBackslashSeparatesFolders;

// What a path names. Other is a FIFO or a socket (or, on Windows, any device
// that is no drive).
enum class PathKind { Missing, RegularFile, Directory, SymbolicLink, BlockDevice, CharacterDevice, Other };
enum class FollowLinks { No, Yes };
PathKind PathKindOf(const std::string& path, FollowLinks follow);

// 0 when this process may write to what path names, else the error code
// (EACCES, ...), asked without opening it.
int WriteAccessError(const std::string& path);

// Whether a file of that name would land in the system's device folder
// (/dev itself, not a file system mounted below it such as /dev/shm): only
// the kernel makes files there, and a new file there is a mistyped drive.
bool IsInDeviceFolder(const std::string& path);

// Puts the folder that holds path on the medium, so that a new file's name
// survives a power cut as well as its data. Returns 0 or the error code.
int SyncParentDirectory(const std::string& path);

// The absolute form of a path, to show it; the path as given when that cannot
// be had (a working directory deeper than the system can name). Files are
// always opened by the name as given.
std::string AbsoluteFormOf(const std::string& path);

}  // namespace velkora::platform
