#pragma once
// What the selection windows leave behind, for any front end: the chosen
// entry in its table and the selected position. The command line names its
// endpoints instead of picking them in a window, and arrives at the same state.
#include <optional>
#include <string>

#include "common/endpoint_table.h"
#include "common/result.h"
#include "devices/drive_catalog.h"
#include "image/image_probe.h"

namespace velkora {

inline constexpr char kTargetIsSourceText[] = "Error opening Target: the target is the source";

// Probes the image file and selects it as the source, in the FILE entry that
// closes the source table. Returns the message that refuses it, if any.
std::optional<std::string> ChooseSourceImage(const std::string& path, EndpointState& state);

// Probes the image file and puts it in the FILE entry of the source table,
// without selecting it (the source window selects on Continue). A refused
// file leaves the entry as it was; the failure says why in a sentence of its
// own (kUnreadableImageText, or what else the probe found).
Status OpenSourceImage(const std::string& path, EndpointState& state);

// What naming a target image file in a window found.
struct TargetNaming {
  int error = 0;        // the system's code when the name cannot be created
  std::string refusal;  // why the name is refused otherwise; empty when accepted
  bool Accepted() const { return error == 0 && refusal.empty(); }
};

// Checks that a file of that name can be created (creating and removing it
// again) and puts the name in the FILE entry of the target table, without
// selecting it. A refused name leaves the entry as it was.
TargetNaming NameTargetImage(const std::string& path, EndpointState& state);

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

// Selects a new image file of that name as the target, in the FILE entry that
// closes the target table. Its name says whether it is written raw or
// compressed; whether it can be created is found when it is opened.
void ChooseTargetImage(const std::string& path, EndpointState& state);

// Selects the source and the target by path, as the command line names them:
// a listed drive when the path is its node (or another node of the same
// device), otherwise an image file. Drives are enumerated only for a path
// that is a device node, so a copy between image files asks nothing of them.
// Returns the message that refuses the pair, if any.
std::optional<std::string> ChooseEndpointsByPath(const std::string& source, const std::string& target,
                                                 EndpointState& state, DriveCatalog& catalog);

}  // namespace velkora
