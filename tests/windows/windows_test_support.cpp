// The test support of test_support.h that the Windows tests use, on Windows'
// own calls: temporary folders and pattern files. Loop devices, FUSE and
// mounts are Linux's; tests that need them do not build here.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "test_support.h"

namespace velkora::testing {

// Gives the tests temporary folders and files of known bytes, and reports root rights, loop
// devices and FUSE as not available. A TempDir owns its folder from construction until destruction
// and hands it on when moved. An empty path_ means it owns nothing, which makes Remove harmless to
// repeat.
bool RunningAsRoot() { return false; }

std::string WhyNoLoopDevices() { return "loop devices are Linux's"; }

std::string WhyNoFuse() { return "FUSE is Linux's"; }

bool WritePatternFile(const std::string& path, std::uint64_t size, std::uint32_t seed, std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  constexpr std::uint64_t kChunk = 1 << 20;
  // The loop also stops once a write fails. A size of 0 leaves an empty file.
  for (std::uint64_t done = 0; done < size && file; done += kChunk) {
    const auto bytes = PatternBytes(done, static_cast<std::size_t>(std::min(kChunk, size - done)), seed);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Closing writes out what is still buffered, so a full disk may show only here; good() is asked
  // afterwards.
  file.close();
  if (file.good()) return true;
  if (error) *error = "cannot write " + path;
  return false;
}

TempDir::TempDir(const std::string& prefix) {
  // The counter is shared by all objects and the process id separates parallel runs. If a name is
  // already taken, create_directory returns false and the next number is tried.
  static std::atomic<unsigned> made{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path candidate =
        base / (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a folder in " + base.string());
}

// The source's path is cleared, or its destructor would delete the folder now owned here.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { Remove(); }

std::string TempDir::File(const std::string& name) const { return path_ + "\\" + name; }

void TempDir::Remove() {
  if (path_.empty()) return;
  // With an error code remove_all does not throw, which a destructor needs.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace velkora::testing
