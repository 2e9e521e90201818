#include "workflow/log_file.h"

#include "common/copy_log.h"
#include "platform/desktop.h"

namespace velkora {

Status SaveLogText(const std::string& path, std::string_view text) {
  const int error = platform::ReplaceSmallFile(path, std::string(text));
  if (error == 0) return {};
  return Failure{error, SystemMessageText(error)};
}

}  // namespace velkora
