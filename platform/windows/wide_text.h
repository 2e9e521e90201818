#pragma once
// Texts at the Windows boundary: the system takes and gives UTF-16, the
// program holds UTF-8 (platform/windows only).
#include <string>
#include <string_view>

namespace velkora::platform {

// Bytes that are not UTF-8 become U+FFFD: such a name cannot be a Windows name anyway.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// Whether the path names a device rather than a file: "\\.\PhysicalDrive1",
// "\\.\C:", "\\?\Volume{...}" (a name in the device namespace with no folder
// after it), or anything under "\\.\GLOBALROOT\".
bool IsDeviceNamespacePath(std::string_view path);

}  // namespace velkora::platform
