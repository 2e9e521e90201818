/*
 * Opens drives and volumes, sends them control codes, and lists volumes with their label, file
 * system and mount points. SystemDeviceNamespace gives the shared SystemDevices object, whose Open
 * returns an OpenDevice that owns its handle. Its requests end in SendDeviceControl, which also
 * serves callers holding a handle of their own. Names from VolumeNames can be passed to both
 * DescribeVolume and Open, as each settles the final backslash for itself.
 */
#include "platform/device_control.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

class OpenDevice final : public DeviceControl {
 public:
  explicit OpenDevice(HANDLE handle) : handle_(handle) {}
  ~OpenDevice() override { ::CloseHandle(handle_); }
  // A copy would close the same handle a second time.
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  ControlAnswer Send(uint32_t code, std::span<const uint8_t> input, size_t answerSize) override {
    return SendDeviceControl(handle_, code, input, answerSize);
  }

 private:
  HANDLE handle_;
};

DWORD RightsOf(DeviceAccess access) {
  switch (access) {
    // A handle without rights still serves requests that ask for no access, such as a drive's
    // number.
    case DeviceAccess::None: return 0;
    case DeviceAccess::Read: return GENERIC_READ;
    case DeviceAccess::ReadWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

// A volume name from FindFirstVolumeW ends in a backslash, which opens its
// root folder; without it the volume itself opens.
std::string WithoutFinalBackslash(std::string name) {
  if (!name.empty() && name.back() == '\\') name.pop_back();
  return name;
}

// The paths a volume is mounted on: its drive letter and folders, each
// ending in a backslash. The list is a run of texts ended by an empty one.
std::vector<std::string> MountPointsOf(const std::wstring& volume) {
  std::vector<wchar_t> names(MAX_PATH + 1);
  DWORD length = 0;
  if (!::GetVolumePathNamesForVolumeNameW(volume.c_str(), names.data(), static_cast<DWORD>(names.size()), &length)) {
    // When the list does not fit, the call has put the needed length into length, and the second
    // try uses it.
    if (::GetLastError() != ERROR_MORE_DATA) return {};
    names.resize(length);
    if (!::GetVolumePathNamesForVolumeNameW(volume.c_str(), names.data(), length, &length)) return {};
  }
  std::vector<std::string> points;
  // Each step passes a text and its zero: "C:\" moves on by 4. A volume mounted nowhere has an
  // empty first text, which ends the loop at once.
  for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1) points.push_back(Utf8FromWide(name));
  return points;
}

class SystemDevices final : public DeviceNamespace {
 public:
  // Writes *error on both outcomes, so the pointer must not be null.
  std::unique_ptr<DeviceControl> Open(const std::string& path, DeviceAccess access, int* error) override {
    const HANDLE handle = ::CreateFileW(WideFromUtf8(WithoutFinalBackslash(path)).c_str(), RightsOf(access),
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = static_cast<int>(::GetLastError());
      return nullptr;
    }
    *error = 0;
    return std::make_unique<OpenDevice>(handle);
  }

  std::vector<std::string> VolumeNames() override {
    std::vector<std::string> names;
    wchar_t name[MAX_PATH + 1] = {};
    const HANDLE search = ::FindFirstVolumeW(name, MAX_PATH + 1);
    if (search == INVALID_HANDLE_VALUE) return names;
    // The first name came with the search handle, so it is stored before the next is asked for.
    do {
      names.push_back(Utf8FromWide(name));
    } while (::FindNextVolumeW(search, name, MAX_PATH + 1));
    ::FindVolumeClose(search);
    return names;
  }

  VolumeFacts DescribeVolume(const std::string& volumeName) override {
    VolumeFacts facts;
    std::wstring root = WideFromUtf8(volumeName);
    // GetVolumeInformationW wants the root folder, final backslash included, the opposite of what
    // Open needs.
    if (root.empty() || root.back() != L'\\') root += L'\\';
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    // A volume whose file system cannot be read keeps an empty label and file system; its mount
    // points are still looked up.
    if (::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fileSystem,
                                MAX_PATH + 1)) {
      facts.label = Utf8FromWide(label);
      facts.fileSystem = Utf8FromWide(fileSystem);
    }
    facts.mountPoints = MountPointsOf(root);
    return facts;
  }
};

}  // namespace

// The area keeps the full answerSize, filled with zeros beyond what the device wrote, so a reader
// must go by returned to know how much is answer. The call passes no OVERLAPPED and waits, so the
// handle must be opened for synchronous use.
ControlAnswer SendDeviceControl(void* handle, uint32_t code, std::span<const uint8_t> input, size_t answerSize) {
  ControlAnswer answer;
  answer.area.assign(answerSize, 0);
  DWORD returned = 0;
  // The system only reads the input; the declaration asks for a writable pointer.
  void* in = input.empty() ? nullptr : const_cast<uint8_t*>(input.data());
  const BOOL done = ::DeviceIoControl(static_cast<HANDLE>(handle), code, in, static_cast<DWORD>(input.size()),
                                      answer.area.empty() ? nullptr : answer.area.data(),
                                      static_cast<DWORD>(answerSize), &returned, nullptr);
  answer.error = done ? 0 : static_cast<int>(::GetLastError());
  answer.returned = returned;
  return answer;
}

DeviceNamespace& SystemDeviceNamespace() {
  // Built at the first call and kept until the program ends, so the reference stays good.
  static SystemDevices devices;
  return devices;
}

}  // namespace velkora::platform
