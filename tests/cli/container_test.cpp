// Containers as other tools make them and hostile rounds bend them, with the
// real velkora: zstd files of several frames and of large windows, a drive
// written to every kind of target, containers damaged at known places, and
// images still packed inside a container.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Logged(const Finished& run, const std::string& line) {
  return std::find(run.logLines.begin(), run.logLines.end(), line) != run.logLines.end();
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> whole;
  for (const std::vector<uint8_t>& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
  return whole;
}

// A skippable zstd frame: one of its sixteen magic numbers, its length, and
// that many bytes for whoever wrote them.
std::vector<uint8_t> SkippableFrame(uint8_t magicLow, uint32_t length) {
  std::vector<uint8_t> frame = {static_cast<uint8_t>(0x50 | magicLow), 0x2A, 0x4D, 0x18};
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(length >> shift));
  frame.resize(frame.size() + length, 0xEE);
  return frame;
}

class Containers : public ::testing::Test {
 protected:
  // Pattern bytes of a length that is a whole number of no block size.
  std::string Pattern(const std::string& name, uint64_t size, uint32_t seed) {
    EXPECT_TRUE(WritePatternFile(dir.File(name), size, seed));
    return dir.File(name);
  }
  // The file packed by the tool of the suffix, which reads it by name (so
  // that zstd records its size) or, `throughPipe`, from standard input.
  std::string Packed(const std::string& path, const std::string& suffix, bool throughPipe = false) {
    const std::vector<std::pair<std::string, std::string>> tools = {
        {".zst", "zstd -q -c"}, {".xz", "xz -c"}, {".gz", "gzip -c"}, {".bz2", "bzip2 -c"}, {".lz4", "lz4 -q -c"}};
    std::string command = "zip -q -j " + Quoted(path + suffix) + " " + Quoted(path);
    for (const auto& [toolSuffix, tool] : tools)
      if (suffix == toolSuffix)
        command = tool + (throughPipe ? " < " : " ") + Quoted(path) + " > " + Quoted(path + suffix);
    EXPECT_TRUE(Shell(command).Ok()) << command;
    return path + suffix;
  }
  std::string Written(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(dir.File(name), bytes);
    return dir.File(name);
  }
  // What the format's own tool decodes of a container, up to where it stops.
  std::vector<uint8_t> DecodedByItsTool(const std::string& path, const std::string& tool) {
    (void)Shell(tool + " " + Quoted(path) + " > " + Quoted(dir.File("decoded")) + " 2>/dev/null");
    return ReadFileBytes(dir.File("decoded"));
  }

  TempDir dir;
};

TEST_F(Containers, AZstdFileOfSeveralFramesIsOneImageOfEveryFramesSize) {
  // Whole sectors (a compressed image holds whole sectors), but no whole blocks.
  const std::string a = Pattern("a.img", (3 << 20) + 3 * 512, 1), b = Pattern("b.img", (1 << 20) + 7 * 512, 2);
  const std::vector<uint8_t> whole = Joined({ReadFileBytes(a), ReadFileBytes(b)});
  const std::vector<uint8_t> frameA = ReadFileBytes(Packed(a, ".zst")), frameB = ReadFileBytes(Packed(b, ".zst"));
  // zstd reading a pipe cannot record the size.
  const std::vector<uint8_t> unsizedB = ReadFileBytes(Packed(b, ".zst", true));
  const std::string size = std::to_string(whole.size());
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string fileSize;  // as probe --json says it
    bool piped = true;     // also from standard input, where the content alone tells the kind
  };
  const std::vector<Case> cases = {
      {"two frames, as cat joins two files", Joined({frameA, frameB}), size},
      {"skippable frames between and last", Joined({frameA, SkippableFrame(0xF, 0), frameB, SkippableFrame(0xA, 300)}),
       size},
      {"a skippable frame first, in a file named .zst", Joined({SkippableFrame(0, 10), frameA, frameB}), size, false},
      {"a frame that records no size", Joined({frameA, unsizedB}), "null"},
  };
  for (const Case& c : cases) {
    const std::string source = Written("frames.zst", c.bytes);
    const Finished probe = RunVelkora(dir, {"probe", "--json", source});
    EXPECT_TRUE(Contains(probe.output, "\"fileSize\":" + c.fileSize + ",")) << c.name << ": " << probe.output;
    // Straight to raw, and through a compressed image made from the file and from a pipe.
    for (const char* name : {"out.img", "out.imgc", "back.img", "piped.imgc", "back-piped.img"})
      std::filesystem::remove(dir.File(name));
    EXPECT_EQ(RunVelkora(dir, {"copy", source, dir.File("out.img")}).status, 0) << c.name;
    EXPECT_EQ(RunVelkora(dir, {"copy", source, dir.File("out.imgc")}).status, 0) << c.name;
    EXPECT_EQ(RunVelkora(dir, {"copy", dir.File("out.imgc"), dir.File("back.img")}).status, 0) << c.name;
    for (const char* name : {"out.img", "back.img"})
      EXPECT_EQ(ReadFileBytes(dir.File(name)), whole) << c.name << ": " << name;
    if (!c.piped) continue;
    EXPECT_EQ(RunVelkora(dir, {"copy", "-", dir.File("piped.imgc")}, StandardInputFrom(source)).status, 0) << c.name;
    EXPECT_EQ(RunVelkora(dir, {"copy", dir.File("piped.imgc"), dir.File("back-piped.img")}).status, 0) << c.name;
    EXPECT_EQ(ReadFileBytes(dir.File("back-piped.img")), whole) << c.name;
  }
}

TEST_F(Containers, ADriveIsWrittenToEveryKindOfTargetAndReadsBackByteForByte) {
  if (!RunningAsRoot()) GTEST_SKIP() << "loop devices need root";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  // Pattern and zeros, so that the containers have something to do.
  const std::string backing = Pattern("drive.img", 6 << 20, 3);
  std::filesystem::resize_file(backing, 10 << 20);
  const std::vector<uint8_t> drive = ReadFileBytes(backing);
  std::string why;
  std::optional<LoopDevice> loop = LoopDevice::Attach(backing, {}, &why);
  ASSERT_TRUE(loop) << why;
  struct Target {
    std::string name;    // a file, or "-" with the format
    std::string format;  // for "-"
    std::string reader;  // what turns the target back into the drive's bytes
  };
  const std::string velkora = Velkora() + " copy -";
  const std::vector<Target> targets = {
      {"out.img", "", "cat"},         {"out.imgc", "", velkora},           {"out.img.zst", "", "zstd -q -d -c"},
      {"out.img.xz", "", "xz -d -c"}, {"out.img.gz", "", "gzip -d -c"},    {"-", "raw", "cat"},
      {"-", "imgc", velkora},         {"-", "zst", "zstd -q -d -c"},       {"-", "xz", "xz -d -c"},
      {"-", "gz", "gzip -d -c"},      {"out.img.lz4", "", "lz4 -q -d -c"}, {"-", "lz4", "lz4 -q -d -c"},
  };
  for (const Target& target : targets) {
    const std::string which = target.name + " " + target.format;
    const std::string file = dir.File(target.name == "-" ? "stdout.bin" : target.name);
    std::filesystem::remove(file);
    std::filesystem::remove(dir.File("back.img"));
    const std::string copy =
        Velkora() + " copy --yes " + Quoted(loop->Path()) + " " +
        (target.name == "-" ? "- --format " + target.format + " > " + Quoted(file) : Quoted(file) + " > /dev/null") +
        " 2> " + Quoted(dir.File("errors.txt"));
    const CommandResult run = Shell(copy);
    ASSERT_TRUE(run.Ok()) << which << ": " << FileText(dir.File("errors.txt"));
    // A compressed image is read back by velkora itself, from standard input.
    const std::string back = target.reader == velkora
                                 ? velkora + " " + Quoted(dir.File("back.img")) + " < " + Quoted(file) + " > /dev/null"
                                 : target.reader + " " + Quoted(file) + " > " + Quoted(dir.File("back.img"));
    ASSERT_TRUE(Shell(back).Ok()) << which;
    EXPECT_EQ(ReadFileBytes(dir.File("back.img")), drive) << which;
  }
}

// A container damaged at a known place: what decodes before the damage is
// known exactly, and all of it is on the target; the tools of the formats
// give no more (zstd and bzip2 give less).
TEST_F(Containers, ADamagedContainerLeavesEveryByteDecodedBeforeTheDamage) {
  const std::string a = Pattern("a.img", (4 << 20) + 12345, 4), b = Pattern("b.img", 200000, 5);
  const std::vector<uint8_t> original = ReadFileBytes(a);
  struct Format {
    std::string suffix;
    std::string tool;
    size_t trailerBytes;  // the check at the end, after the last data
    size_t headerByte;    // a byte of a stream's header that no decoder takes changed
  };
  const std::vector<Format> formats = {
      {".gz", "gzip -d -c", 8, 2},      // CRC and length; the method
      {".xz", "xz -d -c", 12, 7},       // the stream footer; the check type, under the header's CRC
      {".zst", "zstd -q -d -c", 4, 0},  // the checksum; the magic number
      {".bz2", "bzip2 -d -c", 4, 4},    // the stream's CRC; the first block's magic number
      {".lz4", "lz4 -q -d -c", 4, 0},   // the content's checksum; the magic number
  };
  for (const Format& format : formats) {
    const std::vector<uint8_t> packedA = ReadFileBytes(Packed(a, format.suffix));
    std::vector<uint8_t> packedB = ReadFileBytes(Packed(b, format.suffix));
    packedB[format.headerByte] ^= 0x01;
    struct Damage {
      std::string name;
      std::vector<uint8_t> bytes;
      std::vector<uint8_t> decodable;  // empty: any prefix of the original, at least as long as the tool's
    };
    const std::vector<Damage> damages = {
        {"its check cut off",
         {packedA.begin(), packedA.end() - static_cast<std::ptrdiff_t>(format.trailerBytes)},
         original},
        {"a broken stream after it", Joined({packedA, packedB}), original},
        {"cut in the middle",
         {packedA.begin(), packedA.begin() + static_cast<std::ptrdiff_t>(packedA.size() * 3 / 5)},
         {}},
    };
    for (const Damage& damage : damages) {
      const std::string source = Written("damaged" + format.suffix, damage.bytes);
      const std::vector<uint8_t> byTool = DecodedByItsTool(source, format.tool);
      for (const bool piped : {false, true}) {
        const std::string which = format.suffix + ", " + damage.name + (piped ? ", piped" : "");
        std::filesystem::remove(dir.File("out.img"));
        const Finished run = piped ? RunVelkora(dir, {"copy", "-", dir.File("out.img")}, StandardInputFrom(source))
                                   : RunVelkora(dir, {"copy", source, dir.File("out.img")});
        const std::vector<uint8_t> written = ReadFileBytes(dir.File("out.img"));
        EXPECT_EQ(run.status, 1) << which;
        EXPECT_TRUE(Logged(run, kCorruptedStreamText)) << which;
        EXPECT_EQ(run.logLines.back().rfind("Operation terminated at offset " +
                                                FormatThousands(static_cast<int64_t>(written.size())) + "    LBA ",
                                            0),
                  0u)
            << which << ": " << run.logLines.back();
        if (!damage.decodable.empty()) {
          EXPECT_EQ(written, damage.decodable) << which;
        }
        ASSERT_LE(written.size(), original.size()) << which;
        EXPECT_TRUE(std::equal(written.begin(), written.end(), original.begin())) << which;
        EXPECT_GE(written.size(), byTool.size()) << which;
        EXPECT_TRUE(std::equal(byTool.begin(), byTool.end(), original.begin())) << which << ": the tool";
      }
    }
  }
}

// lz4 -l writes the legacy format, 8 MiB blocks without a recorded size or
// an end; lz4 -d reads such frames joined to one another and to frames of
// the current format, and so does velkora, whatever the name says.
TEST_F(Containers, LegacyLz4FramesAloneJoinedAndBesideCurrentOnesAreReadAsLz4ReadsThem) {
  const std::string a = Pattern("a.img", (20 << 20) + 12345, 11), b = Pattern("b.img", (3 << 20) + 7, 12);
  const std::vector<uint8_t> originalA = ReadFileBytes(a), originalB = ReadFileBytes(b);
  ASSERT_TRUE(Shell("lz4 -q -l -c " + Quoted(a) + " > " + Quoted(a + ".legacy")).Ok());
  ASSERT_TRUE(Shell("lz4 -q -l -c " + Quoted(b) + " > " + Quoted(b + ".legacy")).Ok());
  const std::vector<uint8_t> legacyA = ReadFileBytes(a + ".legacy"), legacyB = ReadFileBytes(b + ".legacy");
  const std::vector<uint8_t> currentB = ReadFileBytes(Packed(b, ".lz4"));
  struct Case {
    std::string name;
    std::vector<uint8_t> packed, original;
  };
  const std::vector<Case> cases = {
      {"legacy", legacyA, originalA},
      {"legacy, legacy", Joined({legacyA, legacyB}), Joined({originalA, originalB})},
      {"legacy, current", Joined({legacyA, currentB}), Joined({originalA, originalB})},
      {"current, legacy", Joined({currentB, legacyA}), Joined({originalB, originalA})},
      {"legacy, skippable, current", Joined({legacyB, SkippableFrame(3, 9), currentB}), Joined({originalB, originalB})},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"joined.img.lz4", "joined.img"}) {
      const std::string source = Written(name, c.packed);
      ASSERT_EQ(DecodedByItsTool(source, "lz4 -q -d -c"), c.original) << c.name << ": the tool";
      for (const bool piped : {false, true}) {
        const std::string which = c.name + ", " + name + (piped ? ", piped" : "");
        std::filesystem::remove(dir.File("out.img"));
        const Finished run = piped ? RunVelkora(dir, {"copy", "-", dir.File("out.img")}, StandardInputFrom(source))
                                   : RunVelkora(dir, {"copy", source, dir.File("out.img")});
        EXPECT_EQ(run.status, 0) << which << run.output;
        EXPECT_TRUE(ReadFileBytes(dir.File("out.img")) == c.original) << which;
      }
    }
  }
}

// A container whose header records less than it holds: the size it records
// is the size agreed to, and nothing past it is written.
class LyingContainers : public Containers {
 protected:
  static constexpr int64_t kRecorded = 1 << 20;

  // lz4 frames with the recorded size, of 64 KiB blocks (the library itself
  // refuses a block larger than the size left): the header of a 1 MiB frame
  // before the blocks of the whole file's frame.
  std::vector<uint8_t> LyingLz4(const std::string& whole) {
    const std::string one = Pattern("one.img", kRecorded, 13);
    EXPECT_TRUE(Shell("lz4 -q --content-size -B4 -c " + Quoted(one) + " > " + Quoted(one + ".lz4")).Ok());
    EXPECT_TRUE(Shell("lz4 -q --content-size -B4 -c " + Quoted(whole) + " > " + Quoted(whole + ".lz4")).Ok());
    const std::vector<uint8_t> small = ReadFileBytes(one + ".lz4"), large = ReadFileBytes(whole + ".lz4");
    constexpr size_t kHeaderBytes = 15;  // magic, flags, block size, content size, header checksum
    EXPECT_TRUE(small.size() > kHeaderBytes && small[4] == large[4] && small[5] == large[5] && (small[4] & 0x08));
    std::vector<uint8_t> lying(small.begin(), small.begin() + kHeaderBytes);
    lying.insert(lying.end(), large.begin() + kHeaderBytes, large.end());
    return lying;
  }

  // A zstd frame written without its size, given one in its header (which
  // has no checksum of its own).
  std::vector<uint8_t> LyingZstd(const std::string& whole) {
    EXPECT_TRUE(Shell("zstd -q --no-content-size -c " + Quoted(whole) + " > " + Quoted(whole + ".zst")).Ok());
    const std::vector<uint8_t> frame = ReadFileBytes(whole + ".zst");
    constexpr uint8_t kFourByteSize = 0x80, kSingleSegment = 0x20;
    EXPECT_EQ(frame[4] & (0xc0 | kSingleSegment | 0x03), 0) << "a header of magic, flags and window only";
    std::vector<uint8_t> lying = {
        frame[0], frame[1], frame[2], frame[3], static_cast<uint8_t>(frame[4] | kFourByteSize), frame[5]};
    for (int shift = 0; shift < 32; shift += 8) lying.push_back(static_cast<uint8_t>(kRecorded >> shift));
    lying.insert(lying.end(), frame.begin() + 6, frame.end());
    return lying;
  }

  static void ExpectStoppedAtTheRecordedSize(const Finished& run, const std::string& which,
                                             const std::string& recorder = "container") {
    EXPECT_EQ(run.status, 1) << which;
    EXPECT_TRUE(Logged(run, "The compressed source holds more than the 1,048,576 bytes its " + recorder +
                                " records: nothing past them was written."))
        << which << run.output;
    ASSERT_FALSE(run.logLines.empty());
    EXPECT_EQ(run.logLines.back().rfind("Operation terminated at offset 1,048,576    LBA ", 0), 0u)
        << which << ": " << run.logLines.back();
  }
};

TEST_F(LyingContainers, AFileTargetGetsTheRecordedSizeAndNoMoreWhileTrueSizesCopyWhole) {
  const std::string whole = Pattern("whole.img", (24 << 20) + 512, 14);
  const std::vector<uint8_t> original = ReadFileBytes(whole);
  const std::vector<uint8_t> recordedPart(original.begin(), original.begin() + kRecorded);
  struct Lying {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string recorder;
  };
  for (const Lying& lying :
       {Lying{"lying.img.lz4", LyingLz4(whole), "container"}, Lying{"lying.img.zst", LyingZstd(whole), "frame"}}) {
    const std::string& name = lying.name;
    const std::string source = Written(name, lying.bytes);
    std::filesystem::remove(dir.File("out.img"));
    ExpectStoppedAtTheRecordedSize(RunVelkora(dir, {"copy", source, dir.File("out.img")}), name, lying.recorder);
    EXPECT_TRUE(ReadFileBytes(dir.File("out.img")) == recordedPart) << name;
  }
  // The sizes the tools record are the sizes of what they hold.
  for (const std::string tool : {"lz4 -q --content-size -c", "zstd -q -c", "xz -1 -T2 -c"}) {
    ASSERT_TRUE(Shell(tool + " " + Quoted(whole) + " > " + Quoted(dir.File("true.packed"))).Ok());
    const std::string source = dir.File(tool.substr(0, tool.find(' ')) + ".img.packed");
    std::filesystem::rename(dir.File("true.packed"), source);
    std::filesystem::remove(dir.File("out.img"));
    const Finished run = RunVelkora(dir, {"copy", source, dir.File("out.img")});
    EXPECT_EQ(run.status, 0) << tool << run.output;
    EXPECT_TRUE(ReadFileBytes(dir.File("out.img")) == original) << tool;
  }
}

// --yes agrees to the recorded size on a drive of 16 MiB; 64 MiB inside.
TEST_F(LyingContainers, ADriveIsWrittenUpToTheRecordedSizeAndNotBeyond) {
  if (!RunningAsRoot()) GTEST_SKIP() << "loop devices need root";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  const std::string whole = Pattern("whole.img", 64 << 20, 15);
  const std::string source = Written("lying.img.lz4", LyingLz4(whole));
  const std::string backing = Pattern("drive.img", 16 << 20, 16);
  std::vector<uint8_t> expected = ReadFileBytes(backing);
  const std::vector<uint8_t> original = ReadFileBytes(whole);
  std::copy(original.begin(), original.begin() + kRecorded, expected.begin());
  std::string why;
  std::optional<LoopDevice> loop = LoopDevice::Attach(backing, {}, &why);
  ASSERT_TRUE(loop) << why;
  ExpectStoppedAtTheRecordedSize(RunVelkora(dir, {"copy", "--yes", source, loop->Path()}), "onto the drive");
  loop->Detach();
  EXPECT_TRUE(ReadFileBytes(backing) == expected);
}

TEST_F(Containers, ZstdWindowsUpTo256MiBAreDecodedAndLargerOnesRefusedByTheirSize) {
  const std::string a = Pattern("a.img", (1 << 20) + 3, 6);
  const std::vector<uint8_t> original = ReadFileBytes(a);
  // From a pipe zstd cannot shrink the window to the size: it declares all of it.
  ASSERT_TRUE(Shell("zstd -q --long=28 -c < " + Quoted(a) + " > " + Quoted(dir.File("long.zst"))).Ok());
  const std::vector<uint8_t> long28 = ReadFileBytes(dir.File("long.zst"));
  constexpr size_t kWindowByte = 5;  // after the magic number and the descriptor of a frame without its size
  ASSERT_EQ(long28[kWindowByte], 18 << 3) << "a 256 MiB window: 2^(10 + 18)";
  // The same frame claiming a larger window is as valid, for a decoder that
  // allows it; the data do not depend on it.
  const auto withWindow = [&long28](uint8_t descriptor) {
    std::vector<uint8_t> bytes = long28;
    bytes[kWindowByte] = descriptor;
    return bytes;
  };
  const std::string oneGiB = Written("1g.zst", withWindow(20 << 3));
  ASSERT_TRUE(Shell("zstd -q -t --long=31 " + Quoted(oneGiB)).Ok());
  const std::string threeHalves = Written("1.5g.zst", withWindow(20 << 3 | 4));
  const std::string afterAWholeFrame =
      Written("late.zst", Joined({ReadFileBytes(Packed(a, ".zst")), withWindow(20 << 3)}));
  const Finished decoded = RunVelkora(dir, {"copy", dir.File("long.zst"), dir.File("out.img")});
  EXPECT_EQ(decoded.status, 0) << decoded.output;
  EXPECT_EQ(ReadFileBytes(dir.File("out.img")), original);

  const std::string kOneGiBLine = "The zstd stream needs a 1 GiB window; at most 256 MiB is accepted";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {oneGiB, kOneGiBLine},
      {threeHalves, "The zstd stream needs a 1536 MiB window; at most 256 MiB is accepted"},
      {afterAWholeFrame, kOneGiBLine},
  };
  for (const auto& [source, line] : refused) {
    std::filesystem::remove(dir.File("refused.img"));
    const Finished copy = RunVelkora(dir, {"copy", source, dir.File("refused.img")});
    EXPECT_EQ(copy.status, 1) << source;
    EXPECT_EQ(copy.errors, "Error opening Source: " + line + "\n") << source;
    EXPECT_FALSE(std::filesystem::exists(dir.File("refused.img"))) << source;
    const Finished probe = RunVelkora(dir, {"probe", source});
    EXPECT_EQ(probe.status, 1) << source;
    EXPECT_TRUE(Contains(probe.errors, line)) << source << ": " << probe.errors;
  }
  // From a pipe the frame's header is its first word on the matter.
  const Finished piped = RunVelkora(dir, {"copy", "-", dir.File("refused.img")}, StandardInputFrom(oneGiB));
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(Logged(piped, kOneGiBLine)) << piped.output;
  EXPECT_FALSE(Logged(piped, kCorruptedStreamText));
  EXPECT_FALSE(std::filesystem::exists(dir.File("refused.img")));
}

// Images packed twice, and how velkora names what is inside.
struct Packing {
  std::string inner;  // the suffix of the packed image, ".imgc" for velkora's own
  std::string outer;
  std::string holds;
};

const std::vector<Packing> kPackings = {
    {".xz", ".zip", "an xz-compressed file"},   {".imgc", ".gz", "a compressed image"},
    {".zst", ".xz", "a zstd-compressed file"},  {".gz", ".zst", "a gzip-compressed file"},
    {".bz2", ".gz", "a bzip2-compressed file"}, {".zip", ".bz2", "a zip-compressed file"},
    {".lz4", ".gz", "an lz4-compressed file"},  {".xz", ".lz4", "an xz-compressed file"},
};

TEST_F(Containers, AnImageStillPackedInsideAContainerIsRefusedBeforeAnythingIsWritten) {
  const std::string a = Pattern("a.img", (1 << 20) + 5, 7);
  ASSERT_EQ(RunVelkora(dir, {"copy", a, a + ".imgc"}).status, 0);
  for (const Packing& packing : kPackings) {
    const std::string inner = packing.inner == ".imgc" ? a + ".imgc" : Packed(a, packing.inner);
    const std::string outer = Packed(inner, packing.outer);
    const std::string line = outer + " holds " + packing.holds + ": extract it first";
    std::filesystem::remove(dir.File("out.img"));
    const Finished copy = RunVelkora(dir, {"copy", outer, dir.File("out.img")});
    EXPECT_EQ(copy.status, 1) << outer;
    EXPECT_EQ(copy.errors, "Error opening Source: " + line + "\n");
    EXPECT_TRUE(copy.logLines.empty()) << outer;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.img"))) << outer;
    const Finished probe = RunVelkora(dir, {"probe", "--json", outer});
    EXPECT_EQ(probe.status, 1) << outer;
    EXPECT_TRUE(Contains(probe.errors, line)) << probe.errors;
    EXPECT_EQ(probe.output, "") << outer;
  }
  // From a pipe the decoded start is looked at before the target gets anything.
  const std::string piped = Packed(Packed(a, ".xz"), ".gz");
  const std::string line = "standard input holds an xz-compressed file: extract it first";
  const Finished toFile = RunVelkora(dir, {"copy", "-", dir.File("out.img")}, StandardInputFrom(piped));
  EXPECT_EQ(toFile.status, 1);
  EXPECT_TRUE(Logged(toFile, line)) << toFile.output;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.img")));
  for (const std::string format : {"raw", "zst"}) {
    const Finished toOutput = RunVelkora(dir, {"copy", "-", "-", "--format", format}, StandardInputFrom(piped));
    EXPECT_EQ(toOutput.status, 1) << format;
    EXPECT_TRUE(Contains(toOutput.errors, line)) << toOutput.errors;
    EXPECT_EQ(toOutput.output, "") << format << ": standard output got something";
  }
}

TEST_F(Containers, AnImageStillPackedInsideAContainerLeavesATargetDriveAsItWas) {
  if (!RunningAsRoot()) GTEST_SKIP() << "loop devices need root";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  const std::string a = Pattern("a.img", (1 << 20) + 5, 8);
  const std::string backing = Pattern("drive.img", 4 << 20, 9);
  const std::vector<uint8_t> before = ReadFileBytes(backing);
  std::string why;
  std::optional<LoopDevice> loop = LoopDevice::Attach(backing, {}, &why);
  ASSERT_TRUE(loop) << why;
  const std::string packed = Packed(Packed(a, ".zst"), ".xz");
  const std::string line = " holds a zstd-compressed file: extract it first";
  const Finished fromFile = RunVelkora(dir, {"copy", "--yes", packed, loop->Path()});
  EXPECT_EQ(fromFile.status, 1);
  EXPECT_TRUE(Contains(fromFile.errors, packed + line)) << fromFile.errors;
  const Finished fromPipe = RunVelkora(dir, {"copy", "--yes", "-", loop->Path()}, StandardInputFrom(packed));
  EXPECT_EQ(fromPipe.status, 1);
  EXPECT_TRUE(Logged(fromPipe, "standard input" + line)) << fromPipe.output;
  loop->Detach();
  EXPECT_EQ(ReadFileBytes(backing), before);
}

// A container that decodes to nothing holds nothing to copy, from a file or
// from a pipe, as an empty stream does not.
TEST_F(Containers, AContainerThatDecodesToNothingIsNoCopy) {
  WriteFileBytes(dir.File("empty.bin"), {});
  for (const std::string& tool : {"zstd -q -c", "gzip -c", "lz4 -q -c", "lz4 -l -q -c"}) {
    const std::string packed = dir.File("empty.packed");
    ASSERT_TRUE(Shell(tool + " " + Quoted(dir.File("empty.bin")) + " > " + Quoted(packed)).Ok()) << tool;
    for (const bool piped : {false, true}) {
      const std::string which = tool + (piped ? " through a pipe" : " from a file");
      const std::string target = dir.File("out.img");
      const CommandResult run = Shell(Velkora() + " copy " + (piped ? "- " : Quoted(packed) + " ") + Quoted(target) +
                                      (piped ? " < " + Quoted(packed) : std::string()) + " 2>&1");
      EXPECT_FALSE(run.Ok()) << which << run.output;
      EXPECT_NE(run.output.find("The source holds no data: there is nothing to copy"), std::string::npos)
          << which << run.output;
      EXPECT_EQ(run.output.find("Task complete."), std::string::npos) << which;
      EXPECT_FALSE(std::filesystem::exists(target)) << which;
    }
  }
}

}  // namespace
}  // namespace velkora::testing
