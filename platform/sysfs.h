#pragma once
// Linux only.
// The kernel's device tree as text files. Every read goes through one root
// prefix, so that tests can replay small trees of disks these machines lack.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkora::platform {

class Sysfs {
 public:
  explicit Sysfs(std::string root = "/sys") : root_(std::move(root)) {}

  const std::string& Root() const { return root_; }
  // root + "/" + relative.
  std::string PathOf(const std::string& relative) const;
  // The file's text without trailing line breaks; empty with *error set when
  // it cannot be read.
  std::optional<std::string> ReadText(const std::string& relative, int* error = nullptr) const;
  // The file's bytes as they are (binary pages such as vpd_pg80).
  std::optional<std::string> ReadBytes(const std::string& relative, int* error = nullptr) const;
  // A decimal number, or nothing when the file is missing or not a number.
  std::optional<int64_t> ReadNumber(const std::string& relative, int* error = nullptr) const;
  bool Exists(const std::string& relative) const;
  // The names in a directory, unsorted; empty when it cannot be read.
  std::vector<std::string> List(const std::string& relative) const;
  // The last component of a symbolic link's target ("device" -> "6:0:0:0").
  std::optional<std::string> LinkName(const std::string& relative) const;
  // The directories from the resolved entry up to the root, nearest first,
  // relative to the root ("devices/pci0000:00/.../block/sdb", ...).
  std::vector<std::string> ResolvedChain(const std::string& relative) const;

 private:
  std::string root_;
};

// "major:minor" as the dev files write it, and back.
std::string DeviceNumberText(uint64_t device);
std::optional<uint64_t> ParseDeviceNumber(const std::string& text);

}  // namespace velkora::platform
