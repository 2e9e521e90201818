#pragma once
// The endpoints of the chosen pair while a session holds them open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/file_io.h"

namespace velkora {

// What opening the target gave: the handle, or the message that ends the run
// (with the handle of a file that was made and must go again).
struct OpenedTarget {
  std::unique_ptr<platform::FileHandle> handle;
  std::optional<Failure> failure;
  bool created = false;    // a new image file made for this pair
  bool toReplace = false;  // the file the user agreed to replace, taken over as it is
};

struct OpenedEndpoints {
  std::unique_ptr<platform::FileHandle> source;
  std::unique_ptr<platform::FileHandle> target;
  std::string sourceText;
  std::string targetText;
  int64_t sourceLengthAtOpen = -1;  // to tell whether the source changed under a copy
  bool targetCreated = false;       // a new image file made for this pair, or one it has replaced
  bool targetToReplace = false;     // an existing file the user agreed to replace, untouched until START
  bool targetHoldsData = false;     // what the last copy job left in it
};

}  // namespace velkora
