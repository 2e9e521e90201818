#pragma once
// What the windows need of the system besides the copy: the environment, the
// system's name, and small whole files (the settings, the check that a
// target name can be created).
#include <optional>
#include <string>

namespace velkora::platform {

// The value of an environment variable, if it is set.
std::optional<std::string> EnvironmentValue(const std::string& name);

// The running kernel's name, as uname reports it ("Linux").
std::string OperatingSystemName();

// The whole content of a small regular file; nothing when it cannot be opened,
// is not a regular file or is larger than maxBytes (a settings file is a few
// bytes: a FIFO or a device placed under its name must not hang or flood us).
std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes = 65536);

// What reading a file the user named came to.
struct NamedFileContent {
  std::optional<std::string> content;  // nothing: it could not be read, or holds too much
  bool tooLarge = false;               // it holds more than maxBytes (nothing is kept of it)
  bool stopped = false;                // a stop ended the wait for a pipe's writer
  bool notAFile = false;               // a folder or a device: nothing to read a list from
};

// The whole content of a file the user named, read as a stream to its end: a
// regular file, or a pipe (a FIFO, or another program's output passed as
// /dev/fd/N, as a shell's <(...) does), whose writer is waited for. Anything
// else (a folder, a device) cannot be read; more than maxBytes is too large.
// The wait for a pipe ends with a stop (stop_event.h).
NamedFileContent ReadNamedFile(const std::string& path, size_t maxBytes);

// Replaces a file by a new private one holding the bytes given: written
// beside it and renamed over it, so a reader sees the old or the new value,
// never a part. A name that is not a regular file (a link, a folder, a
// device) is refused with EEXIST and left as it is. Returns 0 or the error code.
int ReplaceSmallFile(const std::string& path, const std::string& bytes);

// Makes a folder and the folders above it that are missing, private to the
// user (0700). Returns 0 or the error code.
int MakeFolders(const std::string& path);

// Whether a folder of that name exists.
bool FolderExists(const std::string& path);

// Creates a new file of that name and removes it again: 0 when the name can
// be created, else the error code (EEXIST for a name that is taken, which is
// left as it is).
int CheckFileCanBeCreated(const std::string& path);

}  // namespace velkora::platform
