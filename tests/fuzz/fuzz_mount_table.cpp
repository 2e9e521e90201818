// Fuzz target for the mount table reader: any bytes as /proc/self/mountinfo,
// which the helper reads as root to decide what a drive holds. Every entry
// comes from a line of its own, with its escapes undone, and the reader
// never reads or throws past the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mounts.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_mount_table: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  const std::vector<velkora::platform::MountEntry> table = velkora::platform::ParseMountTable(text);
  if (table.size() > lines) Fail("more entries than lines");
  for (const velkora::platform::MountEntry& entry : table) {
    // Undoing escapes only ever shortens a field; a field holds no line break
    // the text did not escape.
    if (entry.mountPoint.size() > text.size() || entry.root.size() > text.size() || entry.source.size() > text.size())
      Fail("a field longer than the text");
    if (entry.fsType.find('\n') != std::string::npos) Fail("a line break in a file system type");
  }
  return 0;
}
