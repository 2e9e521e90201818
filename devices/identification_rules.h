#pragma once
// What identification makes of a drive's answers on either system.
#include <cstdint>
#include <string>

namespace velkora {

inline constexpr int64_t kLargestTransferSectors = 250;

// A 40-digit hexadecimal serial dump, decoded into its 20 characters; any
// other serial as it is.
std::string DecodeSerialNumber(const std::string& serial);

}  // namespace velkora
