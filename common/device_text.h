#pragma once
// The short texts that describe a drive or an image file to the user.
#include <cstdint>
#include <string>

#include "common/endpoint_table.h"

namespace velkora {

// The bus name of the BUS column; only the low 32 bits of the type count.
std::string BusTypeName(int64_t busType);

// A byte count in decimal units, truncated to at most two decimals:
// 123,456 bytes read "123.45 KB". The separator is the locale's.
std::string SizeToText(int64_t size);
std::string SizeToText(int64_t size, const std::string& decimalSeparator);

// One line naming the entry at a position (1 to 16) of an endpoint table:
// number, model, firmware and size. Throws on a position out of range or a
// size that does not fit 64 bits.
std::string DeviceDescription(const TDeviceTableArray& table, int64_t position);

// A source whose size shows only at its end, and how its size is shown.
bool IsOfUnknownSize(const TDeviceTable& entry);
inline constexpr char kUnknownSizeText[] = "size unknown";

// "Disks found: " and the number, for the window that shows the table.
std::string DisksFoundText(int64_t found);

// What ends the program when a drive answered its first question and then
// failed another: "Error accessing device: " and the system's text.
std::string DeviceAccessErrorText(int code);

// Removes characters of code 32 or below from both ends.
std::string TrimControlAndBlanks(const std::string& text);

}  // namespace velkora
