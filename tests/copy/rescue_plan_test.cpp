// The plan of a rescue as a mapfile: read back as written, marked area by
// area, and any text that is no whole map refused with the line at fault.
#include <gtest/gtest.h>

#include <string>

#include "copy/rescue_plan.h"
#include "copy/written_areas.h"

namespace velkora {
namespace {

std::string AreasText(const RescuePlan& plan) {
  std::string text;
  for (const PlanArea& area : plan.Areas())
    text += std::to_string(area.position) + "+" + std::to_string(area.size) + area.status + " ";
  return text;
}

TEST(RescuePlan, MarksSplitAndMergeAreasAndTheTextReadsBackAsWritten) {
  RescuePlan plan = RescuePlan::Fresh(4096);
  plan.Mark(0, 1024, kFinished);
  plan.Mark(1024, 512, kNotTrimmed);
  plan.Mark(1024, 512, kBadSector);
  plan.Mark(1536, 512, kFinished);
  plan.Mark(3584, 1024, kFinished);  // past the end: the plan grows
  EXPECT_EQ(AreasText(plan), "0+1024+ 1024+512- 1536+512+ 2048+1536? 3584+1024+ ");
  EXPECT_EQ(plan.AreasWith("+-").size(), 2u);
  EXPECT_EQ(plan.BytesWith(kFinished), 2560);
  plan.position = {2048, kNotTried, 2};
  plan.sourceIdentity = "drive of 4608 bytes, model \"A B\", serial \"1\"";
  const std::string text = plan.Text("# Mapfile. Test");
  const Result<RescuePlan> read = RescuePlan::Parse(text);
  ASSERT_TRUE(read) << read.Error().text;
  EXPECT_EQ(AreasText(read.Value()), AreasText(plan));
  EXPECT_EQ(read.Value().position.position, 2048);
  EXPECT_EQ(read.Value().position.pass, 2);
  EXPECT_EQ(read.Value().sourceIdentity, plan.sourceIdentity);
  EXPECT_FALSE(read.Value().targetIdentity);
  EXPECT_EQ(read.Value().Text("# Mapfile. Test"), text);
}

TEST(RescuePlan, ReadsDdrescuesOwnMapsDecimalAndWithoutAPass) {
  const Result<RescuePlan> read = RescuePlan::Parse(
      "# Mapfile. Created by GNU ddrescue version 1.27\n# Command line: ddrescue a b c\n"
      "0x00004000     ?\n0  16384  +\n16384 0x4000 ?\n");
  ASSERT_TRUE(read) << read.Error().text;
  EXPECT_EQ(AreasText(read.Value()), "0+16384+ 16384+16384? ");
  EXPECT_EQ(read.Value().position.pass, 1);
}

TEST(RescuePlan, TextThatIsNoWholeMapIsRefusedWithItsLine) {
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
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.Error().text, c.why) << c.text;
  }
}

// A write over an area already written supersedes it: only what is on the
// target now is compared.
TEST(WrittenAreas, FollowingWritesMakeOneAreaAndAWriteOverOneSupersedesIt) {
  WrittenAreas areas;
  const std::vector<uint8_t> block(512, 7);
  areas.Add(0, block);
  areas.Add(512, block);
  areas.Add(4096, block);
  areas.Add(512, block);
  const auto& closed = areas.Closed();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed.begin()->first, 512);
  EXPECT_EQ(closed.begin()->second.length, 512);
  EXPECT_EQ(std::next(closed.begin())->first, 4096);
}

}  // namespace
}  // namespace velkora
