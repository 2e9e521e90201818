#pragma once
// What the selection windows leave behind, for any front end: the chosen
// entry in its table and the selected position. The command line names its
// endpoints instead of picking them in a window, and arrives at the same state.
#include <optional>
#include <string>

#include "common/endpoint_table.h"

namespace velkora {

inline constexpr char kUnreadableImageText[] = "Selected file cannot be open; it is either damaged or inaccessible.";

// Probes the image file and selects it as the source, in the FILE entry that
// closes the source table. Returns the message that refuses it, if any.
std::optional<std::string> ChooseSourceImage(const std::string& path, EndpointState& state);

// Probes the image file and puts it in the FILE entry of the source table,
// without selecting it (the source window selects on Continue). Returns the
// message that refuses it, if any; a refused file leaves the entry as it was.
std::optional<std::string> OpenSourceImage(const std::string& path, EndpointState& state);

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

// Selects a new image file of that name as the target, in the FILE entry that
// closes the target table. Returns the message that refuses it, if any.
std::optional<std::string> ChooseTargetImage(const std::string& path, EndpointState& state);

}  // namespace velkora
