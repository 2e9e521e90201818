#include "common/copy_log.h"

#include <string>

#include "platform/errors.h"
#include "platform/locale_text.h"
#include "platform/paths.h"

namespace velkora {

void CopyLog::AddLogLine(std::string_view text) {
  std::string line = platform::LocalTimestampText();
  line += "   ";
  line += EscapeControlCharacters(text);
  sink_.AppendLogLine(line);
}

void CopyLog::AddLineWithoutTimestamp(std::string_view text) { sink_.AppendLogLine(EscapeControlCharacters(text)); }

void CopyLog::AddDebugLine(std::string_view text) {
  if (debug_) AddLogLine(text);
}

namespace {

std::string GroupDigits(const std::string& digits) {
  if (digits.size() <= 4) return digits;
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  grouped.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    grouped += ',';
    grouped.append(digits, i, 3);
  }
  return grouped;
}

}  // namespace

std::string FormatThousands(int64_t value) {
  if (value >= 0) return GroupDigits(std::to_string(value));
  // No caller passes a negative value; keep the sign in front of the groups.
  const uint64_t magnitude = 0 - static_cast<uint64_t>(value);
  return "-" + GroupDigits(std::to_string(magnitude));
}

std::string FormatDecimal(double value, std::chars_format format, int precision, const std::string& decimalSeparator) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, format, precision);
  std::string formatted(text, result.ptr);
  const size_t point = formatted.find('.');
  if (point != std::string::npos) formatted.replace(point, 1, decimalSeparator);
  return formatted;
}

namespace {

// The length of the UTF-8 sequence at the start of text that stands for a
// printable character, or 0 when the first byte must be escaped.
size_t PrintableSequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // A backslash is escaped too, so that an escape in the shown text always
  // stands for a byte that needed one ("a\\nb" is not "a\nb").
  // Where a backslash separates folders it is never part of a name, and stays single.
  if (lead == '\\') return platform::kBackslashSeparatesFolders ? 1 : 0;
  if (lead < 0x80) return lead >= 0x20 && lead < 0x7f ? 1 : 0;
  const size_t length = platform::Utf8SequenceLength(text);
  // C1 controls (U+0080 to U+009F, C2 80 to C2 9F) steer terminals as their
  // 7-bit kin do.
  const bool c1Control = length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f;
  return c1Control ? 0 : length;
}

void AppendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const size_t length = PrintableSequenceLength(text);
    if (length == 0) {
      AppendEscape(escaped, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    } else {
      escaped.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return escaped;
}

std::string SystemMessageText(int code) {
  std::string text = platform::SystemErrorText(code);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) text.pop_back();
  return text;
}

std::string ErrorText(int code) {
  if (platform::IsUncorrectableError(code)) return "Uncorrectable error";
  return SystemMessageText(code);
}

}  // namespace velkora
