// The texts that describe a drive or an image file to the user.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "common/device_text.h"
#include "common/drive_row.h"

namespace velkora {
namespace {

// Checks the wording of sizes, bus names, list rows and one-line descriptions built from device
// records. SizeToText supplies the size in both the rows and the descriptions, from the sector
// count times the sector size. Table positions run from 1 to 16, and TableWith puts one record at
// a chosen position for DeviceDescription to read.
TEST(SizeToText, TruncatesIntoDecimalUnitsAtThresholdsBelowPowersOfTen) {
  // The unit changes at 99999, 9999999 and 9999999999, one below the power of ten. Decimals are
  // cut off, not rounded: 123456 gives 123.45. Trailing zeros go too, so 8004304896 is 8004.3 MB.
  // A negative size stays in bytes.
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

TEST(SourceRowOf, ShowsDrivesTheFileRowAndImageFilesAsTheSourceListDoes) {
  TDeviceTable drive;
  // 976773168 sectors of 4096 bytes are 4000862896128 bytes, shown as 4000.86 GB. The row trims
  // the blanks and the line end around the model.
  drive.IdentifyData = {" WDC WD5000 \n", "01.01A01", "WD-123", 976773168, 4096, 11, 256, false, 0};
  // A file entry without a path gives the row that invites the user to open one.
  TDeviceTable fileRow;
  fileRow.IsFile = true;
  TDeviceTable image = fileRow;
  image.FilePath = "/images/disk.imgc";
  // Unlike a drive's row, an image's row keeps the leading blank of the model and shows the sector
  // count without thousands separators.
  image.IdentifyData = {" IMAGE of X", "FW", "SN", 2000, 512, 200, 65536, false, 0};
  image.FileSize = 1024000;
  // A drive's capacity counts its own sectors, as its description does.
  const std::vector<std::pair<TDeviceTable, ListRow>> cases = {
      {drive, {"SATA", "WDC WD5000", "01.01A01", "WD-123", "976,773,168", "4000.86 GB"}},
      {fileRow, {"FILE", "Double-click to open file", "", "", "", ""}},
      {image, {"FILE", " IMAGE of X", "FW", "SN", "2000", "1024 KB"}},
  };
  for (const auto& [entry, row] : cases) {
    const ListRow shown = SourceRowOf(entry);
    EXPECT_EQ((std::vector<std::string>{shown.bus, shown.model, shown.firmware, shown.serialNumber, shown.lba,
                                        shown.capacity}),
              (std::vector<std::string>{row.bus, row.model, row.firmware, row.serialNumber, row.lba, row.capacity}));
  }
}

TEST(SizeToText, UsesTheGivenDecimalSeparator) {
  // The separator replaces the decimal point; a whole number such as 100 KB has none to replace.
  EXPECT_EQ(SizeToText(123456, ","), "123,45 KB");
  EXPECT_EQ(SizeToText(8004304896, ","), "8004,3 MB");
  EXPECT_EQ(SizeToText(100000, ","), "100 KB");
}

TEST(BusTypeName, NamesKnownBusesAndLooksAtTheLow32BitsOnly) {
  // The last case has bit 32 set above a 7, and still reads as USB.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "UNKNOWN"},
      {3, "ATA"},
      {7, "USB"},
      {11, "SATA"},
      {14, "VIRTUAL"},
      {15, "FBVIRTUAL"},
      {16, "UNKNOWN"},
      {127, "UNKNOWN"},
      {200, "IMAGE"},
      {-1, "UNKNOWN"},
      {(int64_t{1} << 32) | 7, "USB"},
  };
  for (const auto& [bus, name] : cases) EXPECT_EQ(BusTypeName(bus), name) << bus;
}

TDeviceTableArray TableWith(const TDeviceTable& entry, int64_t position) {
  TDeviceTableArray table;
  table.At(position) = entry;
  return table;
}

TEST(DeviceDescription, JoinsNumberModelFirmwareAndSizeWithFixedBlanks) {
  TDeviceTable drive;
  drive.DeviceNumber = 0;
  // The model is trimmed, then two blanks follow the number, four the model and four the firmware.
  // 976773168 * 512 is 500107862016 bytes.
  drive.IdentifyData = {"  WDC WD5000AAKX  ", "15.01H15", "", 976773168, 512, 11, 128, false, 0};
  EXPECT_EQ(DeviceDescription(TableWith(drive, 1), 1), "[0]  WDC WD5000AAKX    15.01H15    [500.1 GB]");

  TDeviceTable empty;
  // With model and firmware empty the fixed blanks remain, 2 + 4 + 4 = 10 of them.
  EXPECT_EQ(DeviceDescription(TableWith(empty, 3), 3), "[0]          [0 bytes]");

  TDeviceTable raw;
  raw.IsFile = true;
  raw.IdentifyData = {"RAW disk.img", "", "", 2, 512, 200, 65536, false, 0};
  EXPECT_EQ(DeviceDescription(TableWith(raw, 16), 16), "[0]  RAW disk.img        [1024 bytes]");
}

TEST(DeviceDescription, CountsTheDrivesOwnSectorSize) {
  TDeviceTable drive;
  drive.DeviceNumber = 12;
  // 244190646 * 4096 is 1000204886016 bytes; counted in sectors of 512 it would be 125.02 GB.
  drive.IdentifyData = {"Disk", "1", "", 244190646, 4096, 17, 32, false, 0};
  EXPECT_EQ(DeviceDescription(TableWith(drive, 2), 2), "[12]  Disk    1    [1000.2 GB]");
}

TEST(DeviceDescription, RefusesPositionsOutsideTheTableAndSizesThatOverflow) {
  TDeviceTableArray table;
  EXPECT_THROW(DeviceDescription(table, 0), std::out_of_range);
  EXPECT_THROW(DeviceDescription(table, 17), std::out_of_range);
  EXPECT_THROW(DeviceDescription(table, -1), std::out_of_range);
  // Each factor fits in 64 bits but their product does not, so the description throws instead of
  // showing a wrapped size.
  table.At(1).IdentifyData.LBA = std::numeric_limits<int64_t>::max() / 2;
  table.At(1).IdentifyData.SectorSize = 512;
  EXPECT_THROW(DeviceDescription(table, 1), std::overflow_error);
}

}  // namespace
}  // namespace velkora
