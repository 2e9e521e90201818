/*
 * Saves a text by way of ReplaceSmallFile and turns the error code of a failed replacement into a
 * sentence that names the path.
 */
#include "workflow/log_file.h"

#include "common/copy_log.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace velkora {

std::string NotReplacedText(const std::string& path, int error) {
  if (error == platform::kErrorFileExists) {
    // The path is looked at again after the failure, without following links, so that a link is
    // reported as a link and not as the file or folder it leads to.
    switch (platform::PathKindOf(path, platform::FollowLinks::No)) {
      case platform::PathKind::SymbolicLink: return path + " is a symbolic link: not replaced";
      case platform::PathKind::Directory: return path + " is a folder: not replaced";
      case platform::PathKind::BlockDevice:
      case platform::PathKind::CharacterDevice: return path + " is a device: not replaced";
      case platform::PathKind::Other: return path + " is not a regular file: not replaced";
      default: break;
    }
  }
  return path + ": " + SystemMessageText(error);
}

Status SaveLogText(const std::string& path, std::string_view text) {
  const int error = platform::ReplaceSmallFile(path, std::string(text));
  if (error == 0) return {};
  return Failure{error, NotReplacedText(path, error)};
}

}  // namespace velkora
