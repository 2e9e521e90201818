/*
 * The decimal separator and the timestamp follow the process-wide C locale, so the call that sets
 * it has to come before them; until then the "C" locale a program starts in applies.
 */
#include "platform/locale_text.h"

#include <clocale>
#include <ctime>

namespace velkora::platform {

void UseEnvironmentLocale() { std::setlocale(LC_ALL, ""); }

std::string DecimalSeparator() {
  const std::lconv* conventions = std::localeconv();
  if (!conventions || !conventions->decimal_point || !*conventions->decimal_point) return ".";
  return conventions->decimal_point;
}

std::string LocalTimestampText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  const size_t length = std::strftime(text, sizeof text, "%x %X", &local);
  return std::string(text, length);
}

}  // namespace velkora::platform
