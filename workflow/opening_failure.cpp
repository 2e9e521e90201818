/*
 * Puts "Error opening Source: " or "Error opening Target: " before a failure's text; when that
 * text is just the system's words for its code, whatever stood before them is dropped and the
 * endpoint's path travels in the failure's path field instead.
 */
#include "workflow/opening_failure.h"

#include "common/copy_log.h"

namespace velkora {
namespace {

bool IsTheSystemsWords(const Failure& why) {
  if (why.code == 0) return false;
  const std::string words = SystemMessageText(why.code);
  if (words.empty()) return false;
  if (why.text == words) return true;
  const std::string after = ": " + words;
  // The strict size test keeps the subtraction from wrapping below zero.
  return why.text.size() > after.size() && why.text.compare(why.text.size() - after.size(), after.size(), after) == 0;
}

Failure OpeningFailure(const std::string& prefix, const std::string& path, const Failure& why) {
  if (!IsTheSystemsWords(why)) return Failure{why.code, prefix + why.text, why.path};
  return Failure{why.code, prefix + SystemMessageText(why.code), path};
}

}  // namespace

Failure SourceOpeningFailure(const std::string& path, const Failure& why) {
  return OpeningFailure("Error opening Source: ", path, why);
}

Failure TargetOpeningFailure(const std::string& path, const Failure& why) {
  return OpeningFailure("Error opening Target: ", path, why);
}

}  // namespace velkora
