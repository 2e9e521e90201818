#pragma once
// Windows drives and volumes replayed from answers recorded as bytes
// (tests/devices/windows_drives), the way the Linux tests replay sysfs trees.
// Each recording is a text file: a control code, its input ("-" for any), the
// system's error code and the answer bytes in hex, one answer a line.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_control.h"

namespace velkora::testing {

struct RecordedAnswer {
  uint32_t code = 0;
  std::optional<std::vector<uint8_t>> input;  // any input when empty
  int error = 0;
  std::vector<uint8_t> answer;
  int times = -1;  // how often it is given before the next matching answer takes over; -1: always
};

// The answers of one recording file; throws when it cannot be read.
std::vector<RecordedAnswer> LoadRecording(const std::string& file);

// A machine of recorded drives and volumes. A control a device has no answer
// for fails with ERROR_INVALID_FUNCTION; a path it has no device for does not
// open (ERROR_FILE_NOT_FOUND). Every control sent is noted in the journal.
class RecordedDevices final : public platform::DeviceNamespace {
 public:
  // A device at this path ("\\.\PhysicalDrive1"), answering as recorded.
  void AddDrive(const std::string& path, const std::string& recording);
  // A volume of the machine's list ("\\?\Volume{...}\"), answering as recorded.
  void AddVolume(const std::string& volumeName, const std::string& recording, platform::VolumeFacts facts = {});
  // Replaces (or adds) one answer of a device; one given a number of times
  // goes in front of the others and leaves them in place.
  void SetAnswer(const std::string& path, const RecordedAnswer& answer);
  // Opening this path for reading fails with this error code (asking it
  // for its number, which needs no rights, still works).
  void RefuseReading(const std::string& path, int error) { refused_[path] = error; }

  std::unique_ptr<platform::DeviceControl> Open(const std::string& path, platform::DeviceAccess access,
                                                int* error) override;
  std::vector<std::string> VolumeNames() override { return volumeNames_; }
  platform::VolumeFacts DescribeVolume(const std::string& volumeName) override { return facts_[volumeName]; }

  // "path 0x00090018" for every control sent, in order.
  std::vector<std::string> journal;
  // The paths opened, in order.
  std::vector<std::string> opened;

 private:
  std::map<std::string, std::vector<RecordedAnswer>> devices_;
  std::map<std::string, int> refused_;
  std::map<std::string, platform::VolumeFacts> facts_;
  std::vector<std::string> volumeNames_;
};

// The folder of the recordings.
std::string RecordingFile(const std::string& name);

}  // namespace velkora::testing
