#pragma once
// The endpoints of the chosen pair while a session holds them open.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_io.h"

namespace velkora {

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
