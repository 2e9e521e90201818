// The small texts of the copy log and of the endpoint descriptions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "copy/copy_log.h"
#include "devices/QUENMAR_Functions.h"

namespace velkora {
namespace {

// Pins the texts shown for numbers, sizes, bus types, drives and errors, and the lines a log hands
// to its sink. The plain conversions run over tables of input and expected text, and stream the
// input so that a failing row names itself. Drive descriptions read a table with one filled entry
// and build on the size text. Log lines are gathered by a sink that stores them in order, and only
// the ends of timestamped lines are compared, because the time varies.
TEST(FormatThousands, GroupsOnlyValuesOfMoreThanFourDigits) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},           {1234, "1234"},        {9999, "9999"},          {10000, "10,000"},
      {12345, "12,345"},  {65536, "65,536"},     {123456, "123,456"},     {1048576, "1,048,576"},
      {33554432, "33,554,432"}, {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands(value), text) << value;
}

// The unit changes at 99999, 9999999 and 9999999999, one below the power of ten. Decimals are cut,
// not rounded, so 99999 / 1000 = 99.999 gives "99.99 KB", and trailing zeros go: 8004.304 becomes
// "8004.3". Negative sizes stay in bytes.
TEST(SizeToText, TruncatesIntoDecimalUnitsAtThresholdsBelowPowersOfTen) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 bytes"},
      {512, "512 bytes"},
      {99998, "99998 bytes"},
      {99999, "99.99 KB"},
      {100000, "100 KB"},
      {123456, "123.45 KB"},
      {1500000, "1500 KB"},
      {9999998, "9999.99 KB"},
      {9999999, "9.99 MB"},
      {8004304896, "8004.3 MB"},
      {9999999999, "9.99 GB"},
      {320072933376, "320.07 GB"},
      {500107862016, "500.1 GB"},
      {2000398934016, "2000.39 GB"},
      {std::numeric_limits<int64_t>::max(), "9223372036.85 GB"},
      {-5, "-5 bytes"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(SizeToText(size, "."), text) << size;
}

TEST(SizeToText, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(SizeToText(123456, ","), "123,45 KB");
  EXPECT_EQ(SizeToText(8004304896, ","), "8004,3 MB");
  EXPECT_EQ(SizeToText(100000, ","), "100 KB");
}

// The last row sets bit 32 above a 7 and must still read as USB.
TEST(BusTypeName, NamesKnownBusesAndLooksAtTheLow32BitsOnly) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "UNKNOWN"}, {3, "ATA"},       {7, "USB"},     {11, "SATA"},       {14, "VIRTUAL"},
      {15, "FBVIRTUAL"}, {16, "UNKNOWN"}, {127, "UNKNOWN"}, {200, "IMAGE"}, {-1, "UNKNOWN"},
      {(int64_t{1} << 32) | 7, "USB"},
  };
  for (const auto& [bus, name] : cases) EXPECT_EQ(BusTypeName(bus), name) << bus;
}

// The other entries keep their defaults; the tests use positions from 1 to 16.
TDeviceTableArray TableWith(const TDeviceTable& entry, int64_t position) {
  TDeviceTableArray table;
  table.At(position) = entry;
  return table;
}

// Blanks around the model are trimmed, but the separators (2, 4 and 4) stay even when fields are
// empty, hence the ten blanks for the empty drive. The size is 976773168 * 512 = 500107862016
// bytes.
TEST(DeviceDescription, JoinsNumberModelFirmwareAndSizeWithFixedBlanks) {
  TDeviceTable drive;
  drive.DeviceNumber = 0;
  drive.IdentifyData = {"  WDC WD5000AAKX  ", "15.01H15", "", 976773168, 512, 11, 128, false, 0};
  EXPECT_EQ(DeviceDescription(TableWith(drive, 1), 1), "[0]  WDC WD5000AAKX    15.01H15    [500.1 GB]");

  TDeviceTable empty;
  EXPECT_EQ(DeviceDescription(TableWith(empty, 3), 3), "[0]          [0 bytes]");

  TDeviceTable raw;
  raw.IsFile = true;
  raw.IdentifyData = {"RAW disk.img", "", "", 2, 512, 200, 65536, false, 0};
  EXPECT_EQ(DeviceDescription(TableWith(raw, 16), 16), "[0]  RAW disk.img        [1024 bytes]");
}

// 244190646 * 4096 = 1000204886016 bytes; counting 512-byte sectors would give 125.02 GB.
TEST(DeviceDescription, CountsTheDrivesOwnSectorSize) {
  TDeviceTable drive;
  drive.DeviceNumber = 12;
  drive.IdentifyData = {"Disk", "1", "", 244190646, 4096, 17, 32, false, 0};
  EXPECT_EQ(DeviceDescription(TableWith(drive, 2), 2), "[12]  Disk    1    [1000.2 GB]");
}

TEST(DeviceDescription, RefusesPositionsOutsideTheTableAndSizesThatOverflow) {
  TDeviceTableArray table;
  EXPECT_THROW(DeviceDescription(table, 0), std::out_of_range);
  EXPECT_THROW(DeviceDescription(table, 17), std::out_of_range);
  EXPECT_THROW(DeviceDescription(table, -1), std::out_of_range);
  // Position 1 is valid, so this throw comes from the product, about 2^71, which exceeds int64_t.
  table.At(1).IdentifyData.LBA = std::numeric_limits<int64_t>::max() / 2;
  table.At(1).IdentifyData.SectorSize = 512;
  EXPECT_THROW(DeviceDescription(table, 1), std::overflow_error);
}

TEST(ErrorText, NamesMediumErrorsUncorrectableAndOthersBySystemText) {
  EXPECT_EQ(ErrorText(EIO), "Uncorrectable error");
  EXPECT_EQ(ErrorText(ENODATA), "Uncorrectable error");
  EXPECT_EQ(ErrorText(ENOSPC), std::strerror(ENOSPC));
  const std::string text = SystemMessageText(EACCES);
  // Stops here on an empty text, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  // Without the cast, a byte above 127 would compare as negative where char is signed.
  EXPECT_GT(static_cast<unsigned char>(text.back()), 32);
}

class CollectingSink final : public LogSink {
 public:
  void AppendLogLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(CopyLog, PutsThreeBlanksAfterTheTimestampAndWritesDebugLinesOnlyInDebug) {
  CollectingSink sink;
  CopyLog log(sink);
  log.AddLogLine("");
  log.AddLogLine("Copying... ");
  log.AddDebugLine("hidden");
  log.SetDebug(true);
  log.AddDebugLine("shown");
  log.AddLineWithoutTimestamp("Invalid handle");
  // Five lines were added, but "hidden" came before debug was on. The assertion also guards the
  // indexing below.
  ASSERT_EQ(sink.lines.size(), 4u);
  // More than three characters means that something precedes the blanks even when the text is
  // empty.
  EXPECT_GT(sink.lines[0].size(), 3u);
  EXPECT_EQ(sink.lines[0].substr(sink.lines[0].size() - 3), "   ");
  EXPECT_EQ(sink.lines[1].substr(sink.lines[1].size() - 14), "   Copying... ");
  EXPECT_EQ(sink.lines[2].substr(sink.lines[2].size() - 8), "   shown");
  EXPECT_EQ(sink.lines[3], "Invalid handle");
}

}  // namespace
}  // namespace velkora
