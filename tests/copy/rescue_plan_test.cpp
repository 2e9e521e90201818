// The plan of a rescue as a mapfile: read back as written, marked area by
// area, and any text that is no whole map refused with the line at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "copy/continued_target.h"
#include "copy/rescue_plan.h"
#include "copy/written_areas.h"
#include "test_support.h"

namespace velkora {
namespace {

// Marks up a RescuePlan, turns it into mapfile text and parses that back; AreasText renders each
// area as position, size and status, so two plans compare as strings. The WrittenAreas tests take
// the other half of a rescue: a RecordingSink wraps the target's sink and shares one open handle
// with the WrittenAreas record. VerifyWrittenAreas then reads through that same handle and leaves
// its verdict both in its result and as the last log line.
std::string AreasText(const RescuePlan& plan) {
  std::string text;
  for (const PlanArea& area : plan.Areas())
    text += std::to_string(area.position) + "+" + std::to_string(area.size) + area.status + " ";
  return text;
}

TEST(RescuePlan, MarksSplitAndMergeAreasAndTheTextReadsBackAsWritten) {
  RescuePlan plan = RescuePlan::Fresh(4096);
  // The second mark over 1024 to 1536 replaces the first, so no not-trimmed area is left. The last
  // one covers 3584 to 4608: it takes 512 untried bytes and adds 512 past the old end, which
  // leaves 2048 to 3584 untried.
  plan.Mark(0, 1024, kFinished);
  plan.Mark(1024, 512, kNotTrimmed);
  plan.Mark(1024, 512, kBadSector);
  plan.Mark(1536, 512, kFinished);
  plan.Mark(3584, 1024, kFinished);  // past the end: the plan grows
  EXPECT_EQ(AreasText(plan), "0+1024+ 1024+512- 1536+512+ 2048+1536? 3584+1024+ ");
  // Neighbours count as one stretch when both statuses are asked for: 0 to 2048 holds finished,
  // bad and finished areas, and 3584 to 4608 is the second stretch.
  EXPECT_EQ(plan.AreasWith("+-").size(), 2u);
  // 1024 + 512 + 1024 bytes; the bad 512 between them do not count.
  EXPECT_EQ(plan.BytesWith(kFinished), 2560);
  plan.position = {2048, kNotTried, 2};
  // The quotes inside the identity have to survive both the writing and the parsing.
  plan.sourceIdentity = "drive of 4608 bytes, model \"A B\", serial \"1\"";
  const std::string text = plan.Text("# Mapfile. Test");
  const Result<RescuePlan> read = RescuePlan::Parse(text);
  ASSERT_TRUE(read) << read.Error().text;
  EXPECT_EQ(AreasText(read.Value()), AreasText(plan));
  EXPECT_EQ(read.Value().position.position, 2048);
  EXPECT_EQ(read.Value().position.pass, 2);
  EXPECT_EQ(read.Value().sourceIdentity, plan.sourceIdentity);
  // An identity that was never set must come back unset, not as an empty text.
  EXPECT_FALSE(read.Value().targetIdentity);
  EXPECT_EQ(read.Value().Text("# Mapfile. Test"), text);
}

TEST(RescuePlan, ReadsDdrescuesOwnMapsDecimalAndWithoutAPass) {
  // The status line has no pass number, which reads as pass 1. Offsets may be decimal or
  // hexadecimal in one map: 0 + 16384 ends where the next area begins, and 0x4000 is 16384 again.
  const Result<RescuePlan> read = RescuePlan::Parse(
      "# Mapfile. Created by GNU ddrescue version 1.27\n# Command line: ddrescue a b c\n"
      "0x00004000     ?\n0  16384  +\n16384 0x4000 ?\n");
  ASSERT_TRUE(read) << read.Error().text;
  EXPECT_EQ(AreasText(read.Value()), "0+16384+ 16384+16384? ");
  EXPECT_EQ(read.Value().position.pass, 1);
}

// A map copied through Windows, or written by a tool there, has CR LF line
// ends: it names the same pair and holds the same areas.
TEST(RescuePlan, AMapWithWindowsLineEndsReadsAsTheSame) {
  RescuePlan plan = RescuePlan::Fresh(4096);
  plan.Mark(512, 1024, kBadSector);
  plan.sourceIdentity = "image of 4096 bytes";
  plan.targetIdentity = "image of 4096 bytes";
  std::string text;
  // Text writes plain LF ends, so each is widened to CR LF here. A CR left stuck to an identity
  // would make the comparisons below fail.
  for (const char c : plan.Text("# Mapfile. Test")) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Result<RescuePlan> read = RescuePlan::Parse(text);
  ASSERT_TRUE(read) << read.Error().text;
  EXPECT_EQ(AreasText(read.Value()), AreasText(plan));
  EXPECT_EQ(read.Value().sourceIdentity, plan.sourceIdentity);
  EXPECT_EQ(read.Value().targetIdentity, plan.targetIdentity);
}

TEST(RescuePlan, TextThatIsNoWholeMapIsRefusedWithItsLine) {
  // Lines count from 1 with the status line included. Areas must start at 0, touch each other and
  // have a size above zero: 0x0 + 0x200 ends at 0x200, so a next area at 0x400 leaves a gap. An
  // area whose end passes the largest 64-bit signed value is refused as not following, a number
  // too large to be read at all as no area.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "no status line"},
      {"kept", "line 1: not a mapfile's status line"},
      {"0x0 ? 1 x\n", "line 1: not a mapfile's status line"},
      {"0x0 ? 1\n0x0 0x200 x\n", "line 2: not an area of a mapfile"},
      {"0x0 ? 1\n0x0 0x200 +\n0x400 0x200 +\n", "line 3: the areas do not follow each other from offset 0"},
      {"0x0 ? 1\n0x200 0x200 +\n", "line 2: the areas do not follow each other from offset 0"},
      {"0x0 ? 1\n0x0 0x0 +\n", "line 2: the areas do not follow each other from offset 0"},
      {"0x0 ? 1\n0x0 -5 +\n", "line 2: not an area of a mapfile"},
      {"0x0 ? 1\n0x0 0x7FFFFFFFFFFFFFFF +\n0x7FFFFFFFFFFFFFFF 0x1 +\n",
       "line 3: the areas do not follow each other from offset 0"},
      {"0x0 ? 1\n0x0 0x10000000000000000 +\n", "line 2: not an area of a mapfile"},
  };
  for (const auto& c : cases) {
    const Result<RescuePlan> read = RescuePlan::Parse(c.text);
    // Stops here if the text was accepted, because the next line asks for an error that would not
    // be there.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.Error().text, c.why) << c.text;
  }
}

struct LastLine final : LogSink {
  void AppendLogLine(const std::string& line) override { last = line; }
  std::string last;
};

// A rescue writes a bad sector as zeros and later, on a retry, as read: the
// area written first keeps what it held there, so that every byte written
// in the run is compared, and a change anywhere is found in the area that
// wrote it last.
TEST(WrittenAreas, AnAreaWrittenOverLaterIsStillComparedWhole) {
  // The second write covers 1024 to 1536 and the first the rest of 0 to 4096. Byte 1100 is
  // therefore charged to the area at 1024, while 100, 3000 and 4095 belong to the area at 0.
  const struct {
    int64_t changedAt;  // -1: nothing changed after the writes
    int64_t failsAt;
  } cases[] = {{-1, -1}, {100, 0}, {1100, 1024}, {3000, 0}, {4095, 0}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.File("target.img");
    testing::WriteFileBytes(path, std::vector<uint8_t>(8192, 0));
    platform::OpenResult opened =
        platform::OpenFile(path, platform::Access::ReadWrite, platform::Creation::OpenExisting);
    ASSERT_TRUE(opened.handle);
    WrittenAreas written(*opened.handle);
    const std::unique_ptr<BlockSink> target = ContinueRawTarget(*opened.handle);
    RecordingSink recording(*target, written);
    std::vector<uint8_t> block(4096, 1);
    // Bytes 1024 to 1535 are zeros, as a rescue leaves a bad sector, and the rest are ones.
    std::fill(block.begin() + 1024, block.begin() + 1536, 0);
    ASSERT_FALSE(recording.Write(0, block, {}));
    ASSERT_FALSE(recording.Write(1024, std::vector<uint8_t>(512, 2), {}));
    if (c.changedAt >= 0) {
      // 0xFF differs from the 0, 1 and 2 written above, so it is a change wherever it lands. It
      // goes through the handle and not the sink, so the record knows nothing of it.
      const uint8_t changed = 0xFF;
      ASSERT_EQ(opened.handle->SeekAbsolute(c.changedAt), c.changedAt);
      ASSERT_EQ(opened.handle->Write(&changed, 1), 1);
    }
    LastLine lines;
    CopyLog log(lines);
    const AreasCheck check = VerifyWrittenAreas(*opened.handle, written, log, [] { return false; });
    if (c.failsAt < 0) {
      EXPECT_EQ(check, AreasCheck::Verified);
      // 4096 + 512 bytes: the range written twice counts in both areas.
      EXPECT_TRUE(lines.last.ends_with("Verified: 2 areas written in this run, " + FormatThousands(4608) +
                                       " bytes, read back as written"))
          << lines.last;
    } else {
      EXPECT_EQ(check, AreasCheck::Failed) << c.changedAt;
      // The offset named is the start of the area that failed, not the changed byte.
      EXPECT_TRUE(lines.last.ends_with("   Verify failed at offset " + FormatThousands(c.failsAt)))
          << c.changedAt << ": " << lines.last;
    }
  }
}

TEST(WrittenAreas, OneAreaIsCalledOne) {
  testing::TempDir dir;
  const std::string path = dir.File("target.img");
  testing::WriteFileBytes(path, std::vector<uint8_t>(4096, 0));
  platform::OpenResult opened = platform::OpenFile(path, platform::Access::ReadWrite, platform::Creation::OpenExisting);
  ASSERT_TRUE(opened.handle);
  WrittenAreas written(*opened.handle);
  const std::unique_ptr<BlockSink> target = ContinueRawTarget(*opened.handle);
  RecordingSink recording(*target, written);
  // A single area in the middle of the file, to get the singular wording.
  ASSERT_FALSE(recording.Write(512, std::vector<uint8_t>(512, 3), {}));
  LastLine lines;
  CopyLog log(lines);
  EXPECT_EQ(VerifyWrittenAreas(*opened.handle, written, log, [] { return false; }), AreasCheck::Verified);
  EXPECT_TRUE(lines.last.ends_with("Verified: 1 area written in this run, 512 bytes, read back as written"))
      << lines.last;
}

}  // namespace
}  // namespace velkora
