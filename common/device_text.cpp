#include "common/device_text.h"

#include <array>
#include <stdexcept>

#include "common/copy_log.h"
#include "platform/locale_text.h"

namespace velkora {

std::string BusTypeName(int64_t busType) {
  static const std::array<const char*, 16> kNames = {"UNKNOWN", "SCSI", "ATAPI",   "ATA",      "IEEE 1394", "SSA",
                                                     "FIBRE",   "USB",  "RAID",    "ISCSI",    "SAS",       "SATA",
                                                     "SD",      "MMC",  "VIRTUAL", "FBVIRTUAL"};
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(busType)));
  if (low >= 0 && low < static_cast<int32_t>(kNames.size())) return kNames[static_cast<size_t>(low)];
  if (low == 200) return "IMAGE";
  return "UNKNOWN";
}

namespace {

struct SizeUnit {
  int64_t upTo;  // the largest size shown in this unit
  int64_t step;  // truncation step
  double divisor;
  const char* text;
};

// Thresholds sit one below a power of ten, so at most five digits stand
// before a unit change.
constexpr std::array<SizeUnit, 3> kSizeUnits = {{
    {9'999'998, 10, 1e3, " KB"},
    {9'999'999'998, 10'000, 1e6, " MB"},
    {INT64_MAX, 10'000'000, 1e9, " GB"},
}};

constexpr int64_t kLargestByteCount = 99'998;

}  // namespace

std::string SizeToText(int64_t size) { return SizeToText(size, platform::DecimalSeparator()); }

std::string SizeToText(int64_t size, const std::string& decimalSeparator) {
  if (size <= kLargestByteCount) return std::to_string(size) + " bytes";
  for (const SizeUnit& unit : kSizeUnits) {
    if (size > unit.upTo) continue;
    const int64_t truncated = size / unit.step * unit.step;
    // Up to 15 significant digits and no trailing zeros; no exponent in this range.
    return FormatDecimal(static_cast<double>(truncated) / unit.divisor, std::chars_format::general, 15,
                         decimalSeparator) +
           unit.text;
  }
  return {};  // not reached: the last unit takes every size
}

std::string TrimControlAndBlanks(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

std::string DeviceDescription(const TDeviceTableArray& table, int64_t position) {
  const TDeviceTable& entry = table.At(position);
  const TIdentifyDeviceData& id = entry.IdentifyData;
  // A drive's size counts its own sectors: 4096-byte sectors are not 512.
  int64_t bytes = 0;
  if (__builtin_mul_overflow(id.LBA, id.SectorSize, &bytes))
    throw std::overflow_error("Drive size does not fit 64 bits");
  const std::string size = IsOfUnknownSize(entry) ? kUnknownSizeText : SizeToText(bytes);
  return "[" + std::to_string(entry.DeviceNumber) + "]  " + TrimControlAndBlanks(id.Model) + "    " +
         TrimControlAndBlanks(id.FW) + "    [" + size + "]";
}

bool IsOfUnknownSize(const TDeviceTable& entry) { return entry.IsFile && entry.FileSize == kUnknownSize; }

std::string DisksFoundText(int64_t found) { return "Disks found: " + std::to_string(found); }

std::string DeviceAccessErrorText(int code) { return "Error accessing device: " + SystemMessageText(code); }

}  // namespace velkora
