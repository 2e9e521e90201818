#include "workflow/drive_choice.h"

namespace velkora {
namespace {

// A table without drives holds the FILE entry alone.
void ListFileEntryOnly(TDeviceTableArray& table, int64_t& count) {
  table.At(1) = FileEntry();
  count = 1;
}

}  // namespace

void EnumerateSourceDrives(EndpointState& state) { ListFileEntryOnly(state.SourceTable, state.SourceCount); }

void EnumerateTargetDrives(EndpointState& state) { ListFileEntryOnly(state.TargetTable, state.TargetCount); }

std::unique_ptr<DriveServices> MakeDriveServices() { return std::make_unique<ImageFilesOnly>(); }

}  // namespace velkora
