#pragma once
// A small file that one process at a time keeps up to date: a rescue's map.
// It is reached without following any link, held open and locked for as long
// as the process works on it, read from the handle that holds the lock, and
// replaced whole by a new file renamed over its name, which is locked before
// it takes the name: whoever opens the name finds it held. Two processes
// never work on one such file at once.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace velkora::platform {

class HeldFile;

struct HeldFileOpen {
  std::unique_ptr<HeldFile> file;  // empty on failure
  int error = 0;                   // kErrorHeldElsewhere: another process holds it
};

class HeldFile {
 public:
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // An existing regular file.
  static HeldFileOpen OpenExisting(const std::string& path);
  // A new file holding these bytes, on the medium with its name; an existing
  // name is refused (kErrorFileExists) and left as it is.
  static HeldFileOpen CreateNew(const std::string& path, const std::string& bytes);

  // The whole content, read from the held file; nothing when it is larger
  // than maxBytes or cannot be read.
  std::optional<std::string> ReadAll(size_t maxBytes);
  // Replaces the content by renaming a new file over the name; the new file
  // is held from then on. Returns 0 or the error code.
  int Replace(const std::string& bytes);
  // Removes what earlier replacements of this file left behind when they
  // were cut short (a process killed while writing the new file).
  void RemoveLeftovers();
  // Removes the file while its name still names it (a map that could not be
  // written whole must not be taken for one).
  void Remove();

 private:
  struct Parts;
  explicit HeldFile(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace velkora::platform
