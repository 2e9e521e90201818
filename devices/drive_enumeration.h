#pragma once
// The source and target tables: the drives that open and identify, at most
// fifteen, then the FILE entry.
#include <cstdint>
#include <string>

#include "common/endpoint_table.h"
#include "devices/drive_catalog.h"

namespace velkora {

struct Enumeration {
  int64_t found = 0;          // drives in the table (the count without the FILE entry)
  int fatalError = 0;         // a drive failed a question after answering the first
  bool accessDenied = false;  // at least one drive could not be opened for lack of rights
};

Enumeration EnumerateSourceDrives(EndpointState& state, DriveCatalog& catalog);
// Leaves out every drive on the medium of the selected source: its drive, and
// loop devices over the same file (or over the source image file itself).
Enumeration EnumerateTargetDrives(EndpointState& state, DriveCatalog& catalog);

// "Disks found: " and the number, for the window that shows the table.
std::string DisksFoundText(int64_t found);

}  // namespace velkora
