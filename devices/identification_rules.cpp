/*
 * Turns a serial number given as 40 hex digits with swapped character pairs into trimmed text, and
 * hands back any other string unchanged.
 */
#include "devices/identification_rules.h"

#include <algorithm>
#include <cctype>

#include "common/device_text.h"

namespace velkora {
namespace {

constexpr size_t kSerialDumpLength = 40;

}  // namespace

std::string DecodeSerialNumber(const std::string& serial) {
  if (serial.size() != kSerialDumpLength) return serial;
  std::string digits = serial;
  for (char& c : digits) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // With this "_0" reads as 20, the code of a blank.
    if (c == '_' || c == ' ') c = '2';
  }
  // std::stoi below would throw on a pair such as "GG".
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return serial;
  // Each group of four digits holds two characters, the second one first.
  std::string decoded;
  // For example "3157" gives 0x57, then 0x31: "W1".
  for (size_t group = 0; group < kSerialDumpLength; group += 4) {
    decoded += static_cast<char>(std::stoi(digits.substr(group + 2, 2), nullptr, 16));
    decoded += static_cast<char>(std::stoi(digits.substr(group, 2), nullptr, 16));
  }
  return TrimControlAndBlanks(decoded);
}

}  // namespace velkora
