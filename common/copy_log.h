#pragma once
// The copy log: timestamped lines that tell the user everything a copy does,
// and the small texts those lines are built from.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkora {

// Where finished log lines go: the main window's log, or standard output.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void AppendLogLine(const std::string& line) = 0;
};

class CopyLog {
 public:
  explicit CopyLog(LogSink& sink, bool debug = false) : sink_(sink), debug_(debug) {}

  // Appends "timestamp   text" (the text may be empty).
  void AddLogLine(std::string_view text = {});
  // Appends the text alone, without a timestamp.
  void AddLineWithoutTimestamp(std::string_view text);
  // Progress detail, written only while the debug flag is set.
  void AddDebugLine(std::string_view text);

  bool Debug() const { return debug_; }
  void SetDebug(bool debug) { debug_ = debug; }

 private:
  LogSink& sink_;
  bool debug_;
};

// Decimal text with "," between groups of three digits, but only for values
// written with more than four characters: 1234 stays 1234, 12345 is 12,345.
std::string FormatThousands(int64_t value);

// A number with the given decimal separator and no grouping, as
// std::to_chars writes it in the given format and precision.
std::string FormatDecimal(double value, std::chars_format format, int precision, const std::string& decimalSeparator);

// The text with every control character written as an escape (\n, \t, \r,
// \xNN), and so are bytes that are not UTF-8: a name with a line break must not
// forge a log line, nor an escape sequence reach the terminal. A backslash is
// doubled, so that no two names look alike. Everything else, UTF-8 included,
// stays as it is. Log lines pass through it.
std::string EscapeControlCharacters(std::string_view text);

// The system's own words for an error code, without a final full stop.
std::string SystemMessageText(int code);

// What read errors show: "Uncorrectable error" for a medium error, otherwise
// the system's text.
std::string ErrorText(int code);

}  // namespace velkora
