// What Windows reads of velkora.exe before it runs a line of it: the manifest
// (resource 1 of type RT_MANIFEST) and, for 32 bits, the large-address-aware
// flag of its PE header.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

std::string ManifestOf(const std::string& program) {
  const HMODULE module = ::LoadLibraryExW(WideFromUtf8(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {};
  std::string text;
  if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const HGLOBAL loaded = ::LoadResource(module, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    if (bytes) text.assign(bytes, ::SizeofResource(module, found));
  }
  ::FreeLibrary(module);
  return text;
}

TEST(WindowsProgram, CarriesItsManifest) {
  const std::string manifest = ManifestOf(VELKORA_EXE);
  ASSERT_FALSE(manifest.empty()) << VELKORA_EXE;
  for (const char* part : {R"(level="highestAvailable")", ">true</longPathAware>", ">false</dpiAware>",
                           ">true</gdiScaling>", R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// IMAGE_FILE_LARGE_ADDRESS_AWARE in the file header's characteristics: set
// for the 32-bit program (a 64-bit one has it from the linker anyway).
TEST(WindowsProgram, IsLargeAddressAware) {
  std::ifstream file(VELKORA_EXE, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x40u);
  const size_t header = bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24;
  ASSERT_LT(header + 24, bytes.size());
  const unsigned characteristics = bytes[header + 22] | bytes[header + 23] << 8;
  EXPECT_NE(characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE, 0u);
}

}  // namespace
}  // namespace velkora::platform
