// The copy log and the number and error texts its lines are built from.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/copy_log.h"

namespace velkora {
namespace {

// Covers both sides of the limit: 9999 stays plain and 10000 is the first value grouped. The
// largest int64_t needs seven groups.
TEST(FormatThousands, GroupsOnlyValuesOfMoreThanFourDigits) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},
      {1234, "1234"},
      {9999, "9999"},
      {10000, "10,000"},
      {12345, "12,345"},
      {65536, "65,536"},
      {123456, "123,456"},
      {1048576, "1,048,576"},
      {33554432, "33,554,432"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands(value), text) << value;
}

// ENOSPC is compared with strerror itself, so the test does not depend on the system's wording.
TEST(ErrorText, NamesMediumErrorsUncorrectableAndOthersBySystemText) {
  EXPECT_EQ(ErrorText(EIO), "Uncorrectable error");
  EXPECT_EQ(ErrorText(ENODATA), "Uncorrectable error");
  EXPECT_EQ(ErrorText(ENOSPC), std::strerror(ENOSPC));
  const std::string text = SystemMessageText(EACCES);
  // Must stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  // Rules out a trailing blank or line break. The cast keeps bytes from 0x80 up from counting as
  // negative where char is signed.
  EXPECT_GT(static_cast<unsigned char>(text.back()), 32);
}

// The C1 input is split into two literals because a hex escape takes in every hex digit after it,
// and the 1 would join \x9b.
TEST(EscapeControlCharacters, EscapesControlsAndBytesThatAreNotUtf8AndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.img", "plain name.img"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b"
       "1m"},                               // C1 control
      {"\xff\xe2\x82", "\\xff\\xe2\\x82"},  // not UTF-8, and a character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong form
      {"lit\\nb", "lit\\\\nb"},             // a literal backslash never looks like an escape
  };
  // Failures print the escaped form, as the input may hold raw control bytes.
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapeControlCharacters(text), shown) << shown;
}

class CollectingSink final : public LogSink {
 public:
  void AppendLogLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(CopyLog, PutsThreeBlanksAfterTheTimestampAndWritesDebugLinesOnlyInDebug) {
  CollectingSink sink;
  CopyLog log(sink);
  // An empty text leaves just the timestamp and its blanks, so the first line shows what is put in
  // front.
  log.AddLogLine("");
  log.AddLogLine("Copying... ");
  log.AddDebugLine("hidden");
  log.SetDebug(true);
  log.AddDebugLine("shown");
  log.AddLineWithoutTimestamp("Invalid handle");
  // Five lines are added but "hidden" comes before SetDebug, so four remain. The indexing below
  // relies on this count.
  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_GT(sink.lines[0].size(), 3u);
  EXPECT_EQ(sink.lines[0].substr(sink.lines[0].size() - 3), "   ");
  // 14 is three blanks plus the 11 characters of the text, whose own trailing blank must survive.
  EXPECT_EQ(sink.lines[1].substr(sink.lines[1].size() - 14), "   Copying... ");
  EXPECT_EQ(sink.lines[2].substr(sink.lines[2].size() - 8), "   shown");
  EXPECT_EQ(sink.lines[3], "Invalid handle");
}

}  // namespace
}  // namespace velkora
