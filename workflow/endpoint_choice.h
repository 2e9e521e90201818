#pragma once
// Choosing the endpoints into the tables, as the selection windows leave
// them: the chosen entry in its table and the selected position. The
// command line names its endpoints instead of picking them in a window, and
// arrives at the same state.
#include <memory>
#include <optional>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "platform/file_io.h"

namespace velkora {

// Selects the drive of the source table that the path names (by device
// number, whatever name the node has). False when it names no listed drive.
bool ChooseSourceDrive(const std::string& path, EndpointState& state);

// The same for the target table. A path on the source's medium (the source
// drive under any name, a partition of it, a loop device over the same file
// or over the source image file) is refused.
struct TargetDriveChoice {
  bool chosen = false;
  std::optional<std::string> refusal;
};
TargetDriveChoice ChooseTargetDrive(const std::string& path, EndpointState& state);

// Probes the image file and puts it in the FILE entry of the source table,
// without selecting it. The file stays open: the copy reads the very file
// that was described, whatever bears its name by then.
Result<std::unique_ptr<platform::FileHandle>> PlaceSourceImage(const std::string& path, EndpointState& state);
// Standard input as the source, in the FILE entry of the source table,
// selected, its place a stream. Refused when it was closed at the start.
Result<std::unique_ptr<platform::FileHandle>> ChooseStandardInput(EndpointState& state);

// Why a file cannot be a source: what it is, what the system said, or what
// the probe found.
std::string SourceRefusal(const std::string& path, const Failure& failure);

// Checks that a file of that name can be created (creating and removing it
// again) and puts the name in the FILE entry of the target table, without
// selecting it. An existing file, which the user agreed to replace, is
// instead opened as it is, without changing it, and returned: held open, it
// is the very file a copy replaces (no other file can take its identity
// meanwhile). A name that holds the chosen source, or that says a container
// this build cannot write, is refused; a refused name leaves the entry as it
// was.
Result<std::unique_ptr<platform::FileHandle>> NameTargetImage(const std::string& path, EndpointState& state);

// Selects a new image file of that name as the target, in the FILE entry that
// closes the target table, of the kind its name gives.
void ChooseTargetImage(const std::string& path, EndpointState& state);

// Selects standard output as the target, written as the kind given; its
// place is a stream.
void ChooseStandardOutput(ImageKind kind, EndpointState& state);

// Why a path that names no listed drive cannot be made a new image file by
// the command line: a drive that the list could not show for lack of rights,
// a mistyped drive in /dev, or a name of a container this build cannot write.
std::optional<Failure> TargetPathRefusal(const std::string& path);

bool IsBlockDevicePath(const std::string& path);

}  // namespace velkora
