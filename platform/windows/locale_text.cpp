#include "platform/locale_text.h"

#include <windows.h>

#include <clocale>
#include <cstdlib>

#include "platform/windows/wide_text.h"

namespace velkora::platform {

namespace {

UINT consoleCodePage = 0;  // the console's own, given back at exit

void RestoreConsoleCodePage() { ::SetConsoleOutputCP(consoleCodePage); }

}  // namespace

void UseEnvironmentLocale() {
  std::setlocale(LC_ALL, "");
  // The program writes UTF-8; the console shows it as such while the program
  // runs, and keeps the code page its user chose after it.
  consoleCodePage = ::GetConsoleOutputCP();
  if (consoleCodePage != 0 && consoleCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
    std::atexit(RestoreConsoleCodePage);
}

// The user's regional settings, as the control panel sets them.
std::string DecimalSeparator() {
  wchar_t separator[8] = {};
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) <= 1) return ".";
  return Utf8FromWide(separator);
}

std::string LocalTimestampText() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  wchar_t date[128] = {}, time[128] = {};
  ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128);
  ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128);
  return Utf8FromWide(date) + " " + Utf8FromWide(time);
}

}  // namespace velkora::platform
