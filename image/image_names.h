#pragma once
// What an image file's name says about it. The contents are never looked at
// to decide these.
#include <string>

namespace velkora {

// The name without its folder.
std::string FileNameOf(const std::string& path);
// True when the extension (from the last "." of the file name on), in lower
// case, is ".imgc".
bool IsCompressedImageName(const std::string& path);
// True for target files named "null.img" or "null.imgc" in any case: the
// source is read in full and no block is written.
bool IsDiscardTargetName(const std::string& path);

}  // namespace velkora
