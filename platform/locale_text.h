#pragma once
// The user's regional settings: the C library locale taken from the
// environment at start.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkora::platform {

// Takes the locale from the environment (LANG, LC_ALL, ...). Call once at start.
void UseEnvironmentLocale();
// The locale's decimal separator, "." when it has none.
std::string DecimalSeparator();
// The local date and time now, as the locale writes a short date and a time.
std::string LocalTimestampText();

// The system's 8-bit text (files that hold text in it, such as an image
// header) is the locale's narrow encoding, UTF-8 here. A text is cut to at
// most maxBytes bytes, never inside a character.
std::string EightBitText(std::string_view text, size_t maxBytes);
// 8-bit text as the program holds it: valid UTF-8 as it is; anything else
// (written elsewhere, in another code page) is read as Latin-1, so no text
// is refused and what comes out is always valid UTF-8.
std::string TextFromEightBit(std::string_view bytes);

// Length of the UTF-8 sequence at the start of bytes (not empty), or 0 when
// it is not one (a stray continuation byte, an overlong form, a surrogate, a
// code point above U+10FFFF or a sequence cut short).
size_t Utf8SequenceLength(std::string_view bytes);
// Whether every byte belongs to such a sequence.
bool IsValidUtf8(std::string_view bytes);

}  // namespace velkora::platform
