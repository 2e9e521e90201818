#pragma once
// The user's regional settings: the C library locale taken from the
// environment at start.
#include <string>

namespace velkora::platform {

// Takes the locale from the environment (LANG, LC_ALL, ...). Call once at start.
void UseEnvironmentLocale();
// The locale's decimal separator, "." when it has none.
std::string DecimalSeparator();
// The local date and time now, as the locale writes a short date and a time.
std::string LocalTimestampText();

}  // namespace velkora::platform
