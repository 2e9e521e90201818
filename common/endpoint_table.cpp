/*
 * Builds the FILE entries and gives checked access to the endpoint tables, with both At overloads
 * going through CheckedIndex.
 */
#include "common/endpoint_table.h"

#include <stdexcept>
#include <string>

namespace velkora {
namespace {

// Position 1 becomes index 0 and 16 becomes 15. kNoSelection is -1 and throws too, so
// EndpointState's Source and Target throw while nothing is selected.
size_t CheckedIndex(int64_t position) {
  if (position < 1 || position > kDeviceTableSize)
    throw std::out_of_range("Endpoint table position out of range: " + std::to_string(position));
  return static_cast<size_t>(position - 1);
}

}  // namespace

TDeviceTable FileEntry() {
  TDeviceTable entry;
  entry.IdentifyData.SectorSize = 512;
  entry.IsFile = true;
  return entry;
}

TDeviceTable TargetFileEntry(const std::string& path) {
  TDeviceTable entry = FileEntry();
  entry.FilePath = path;
  // Not empty: the target window checks a chosen entry by its size.
  entry.IdentifyData.LBA = 1;
  return entry;
}

TDeviceTable& TDeviceTableArray::At(int64_t position) { return entries_[CheckedIndex(position)]; }

const TDeviceTable& TDeviceTableArray::At(int64_t position) const { return entries_[CheckedIndex(position)]; }

}  // namespace velkora
