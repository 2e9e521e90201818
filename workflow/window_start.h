#pragma once
// START as every window front end runs it: the options of a START pressed in
// the main window, and the boxes its end calls for.
#include <optional>
#include <string>

#include "workflow/copy_session.h"
#include "workflow/product_texts.h"

namespace velkora {

// The verify box as it stands, and the digest published beside a source
// image (NAME.sha256), which is checked as the image is read.
StartOptions WindowStartOptions(const CopySession& session, bool verify);

// The file systems that could not be mounted again, their names escaped;
// nothing when every one was.
std::optional<TaskDialogText> NotMountedAgainReport(const StartResult& result);

// After Stop or a failed copy, a drive, or an image file that got data, holds
// only part of the source: the warning's text, naming the target by its
// escaped path. Nothing for any other end.
std::optional<std::string> IncompleteTargetReport(const CopySession& session, const StartResult& result);

}  // namespace velkora
