// The velkora command as a user runs it: a real process, real files, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/compressed_image.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

// Alternating runs of random bytes and zeros of uneven lengths.
void WriteMixedImage(const std::string& path, int64_t size) {
  // The same size gives the same bytes on every run, since the generator starts from a fixed
  // state.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk(1 << 20);
  // Must not be zero: the shifts and exclusive-ors below would then yield nothing but zeros.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  int64_t written = 0;
  for (int region = 0; written < size; ++region) {
    // Base lengths cycle through 3 to 7 MiB, and 4093 more bytes are added per region, so that
    // later runs start off block boundaries: region 0 has 3 MiB, region 1 has 4 MiB + 4093 bytes.
    // The last region is cut to what is left of the size.
    const int64_t length = std::min<int64_t>(size - written, (3 + region % 5) * (int64_t{1} << 20) + 4093 * region);
    // Regions 1, 4, 7 and so on are zeros; the two between them are random.
    const bool random = region % 3 != 1;
    for (int64_t done = 0; done < length;) {
      // The chunk holds 2^20 words of 8 bytes, so a region longer than 8 MiB takes several rounds.
      const int64_t part = std::min<int64_t>(length - done, static_cast<int64_t>(chunk.size() * 8));
      for (uint64_t& word : chunk) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        word = random ? state : 0;
      }
      file.write(reinterpret_cast<const char*>(chunk.data()), part);
      done += part;
    }
    written += length;
  }
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Velkora, CopiesAGibibyteImageByteForByte) {
  TempDir dir;
  WriteMixedImage(dir.File("disk.img"), int64_t{1} << 30);
  const Finished run = RunVelkora(dir, {"copy", dir.File("disk.img"), dir.File("copy.img")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(RunCommand({"cmp", dir.File("disk.img"), dir.File("copy.img")}).Ok());
  // Stops the test here if the count differs, because the lines below are reached by fixed index.
  ASSERT_EQ(run.logLines.size(), 9u);
  // The size in the Source line is in decimal megabytes: 2^30 is 1,073,741,824 bytes, shown as
  // 1073.74 MB.
  EXPECT_EQ(std::vector<std::string>(run.logLines.begin(), run.logLines.begin() + 7),
            (std::vector<std::string>{" ", "Velkorandimastrix 1.01; https://www.velkorandimastrix.org", " ",
                                      "Source: [0]  RAW disk.img        [1073.74 MB]",
                                      "Target: [FILE] " + dir.File("copy.img"), "Locking device... ", "Copying... "}));
  // The speed differs from run to run, so only the form of the whole line is checked.
  EXPECT_TRUE(std::regex_match(run.logLines[7], std::regex(R"(Average speed: \d+\.\d MB/s)"))) << run.logLines[7];
  EXPECT_EQ(run.logLines[8], "Task complete.");
  EXPECT_TRUE(run.errors.empty()) << run.errors;
}

TEST(Velkora, RefusesATargetThatExistsAndLeavesItUntouched) {
  TempDir dir;
  WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(4096, 7));
  WriteFileBytes(dir.File("keep.img"), {'k', 'e', 'e', 'p'});
  const Finished run = RunVelkora(dir, {"copy", dir.File("disk.img"), dir.File("keep.img")});
  EXPECT_EQ(run.status, 1);
  // The system's words exactly, as the windows show them; the path on a line of its own.
  EXPECT_EQ(run.errors, "velkora: " + dir.File("keep.img") + "\nError opening Target: File exists\n");
  // The log ends with the Target line: the refusal comes before "Locking device... " and before
  // anything is copied.
  EXPECT_EQ(run.logLines.back(), "Target: [FILE] " + dir.File("keep.img"));
  EXPECT_EQ(ReadFileBytes(dir.File("keep.img")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST(Velkora, ReportsSourcesThatCannotBeCopiedFromWithoutCreatingTheTarget) {
  TempDir dir;
  WriteFileBytes(dir.File("empty.img"), {});
  // Read as a header, its LBA times its sector size does not fit 64 bits.
  WriteFileBytes(dir.File("other.imgc"), std::vector<uint8_t>(8192, 1));
  // Both an empty file and an unusable header give this one message without a path line, while a
  // missing file gets its path and the system's own words.
  const std::string unreadable =
      "Error opening Source: Selected file cannot be open; it is either damaged or inaccessible.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{dir.File("missing.img"), dir.File("t.img")},
       "velkora: " + dir.File("missing.img") + "\nError opening Source: No such file or directory\n"},
      {{dir.File("empty.img"), dir.File("t.img")}, unreadable},
      {{dir.File("other.imgc"), dir.File("t.IMGC")}, unreadable},
  };
  for (const auto& [paths, message] : cases) {
    const Finished run = RunVelkora(dir, {"copy", paths[0], paths[1]});
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.errors, message);
    // Checked in each round: a failed source must not leave even an empty target behind, whatever
    // the target's extension.
    EXPECT_FALSE(std::filesystem::exists(paths[1])) << paths[1];
  }
}

// The image maker of the benchmarks, when it was built.
std::optional<std::string> DriveLikeImage(const TempDir& dir, int sizeMib) {
#ifdef VELKORA_MAKE_DRIVE_IMAGE
  const std::string path = dir.File("disk.img");
  // A maker that runs but fails also leads to nullopt, so the calling test is skipped in that case
  // as well.
  if (RunCommand({VELKORA_MAKE_DRIVE_IMAGE, path, std::to_string(sizeMib)}).Ok()) return path;
#else
  (void)dir, (void)sizeMib;
#endif
  return std::nullopt;
}

TEST(Velkora, ImagesAGibibyteDriveAndRestoresItByteForByte) {
  TempDir dir;
  const std::optional<std::string> disk = DriveLikeImage(dir, 1024);
  if (!disk) GTEST_SKIP() << "the drive-like image maker is built with the benchmarks";
  // raw -> imgc -> raw, and raw -> imgc -> imgc -> raw.
  const std::vector<std::pair<std::string, std::string>> copies = {
      {*disk, dir.File("disk.imgc")},
      {dir.File("disk.imgc"), dir.File("restored.img")},
      {dir.File("disk.imgc"), dir.File("again.imgc")},
      {dir.File("again.imgc"), dir.File("restored-again.img")},
  };
  for (const auto& [source, target] : copies) {
    const Finished run = RunVelkora(dir, {"copy", source, target});
    // An assertion rather than an expectation, because the later copies need this one's target.
    ASSERT_EQ(run.status, 0) << source << " -> " << target << "\n" << run.errors;
    EXPECT_EQ(run.logLines.back(), "Task complete.");
    if (target.ends_with(".img")) {
      EXPECT_TRUE(RunCommand({"cmp", *disk, target}).Ok()) << target;
      // Each restored gibibyte is dropped once compared, which limits the disk space in use. The
      // compressed files stay, as later copies and the checks after the loop read them.
      std::filesystem::remove(target);
    }
  }
  EXPECT_LT(std::filesystem::file_size(dir.File("disk.imgc")), std::filesystem::file_size(*disk) / 2);
  const Finished probe = RunVelkora(dir, {"probe", "--json", dir.File("again.imgc")});
  // Each compression puts another "IMAGE of" before the model of its source, so the
  // second-generation image carries two, ahead of the raw file's name.
  EXPECT_NE(probe.output.find(R"("model":"IMAGE of IMAGE of RAW disk.img")"), std::string::npos) << probe.output;
}

TEST(Velkora, ImageOfAMostlyZeroImageIsASmallFractionOfIt) {
  TempDir dir;
  WriteFileBytes(dir.File("sparse.img"), PatternBytes(0, 1 << 20));
  // Growing the file fills it with zeros: 1 MiB of pattern is followed by 255 MiB of nothing.
  std::filesystem::resize_file(dir.File("sparse.img"), uintmax_t{256} << 20);
  const Finished run = RunVelkora(dir, {"copy", dir.File("sparse.img"), dir.File("sparse.imgc")});
  ASSERT_EQ(run.status, 0) << run.errors;
  // One hundredth of 256 MiB is 2,684,354 bytes. The pattern could take 1,048,576 of them even if
  // stored as it is, which leaves about 1.6 million for the header and the records of the zeros.
  EXPECT_LT(std::filesystem::file_size(dir.File("sparse.imgc")), (uintmax_t{256} << 20) / 100);
}

// A compressed image of 256 sectors of 512 bytes, with the given records.
void WriteImage(const std::string& path, const std::vector<uint8_t>& records) {
  // 256 sectors of 512 bytes make 131,072 bytes. After one good block of 65,536 bytes, the header
  // still promises as much again, so a copy has to go on to the damaged record.
  TDeviceTable entry;
  entry.IdentifyData.LBA = 256;
  entry.IdentifyData.SectorSize = 512;
  // The header takes the first 4096 bytes, and the records follow directly.
  std::vector<uint8_t> bytes(4096);
  BuildImageHeader(entry, bytes);
  bytes.insert(bytes.end(), records.begin(), records.end());
  WriteFileBytes(path, bytes);
}

// Builds a record from a four-character tag, a little-endian length and the payload. The length
// counts the eight bytes of tag and length too, so an honest one is 8 plus the payload size. It is
// not checked against the payload, which lets the cases below state false lengths.
std::vector<uint8_t> Record(const char* tag, uint32_t length, std::vector<uint8_t> payload) {
  std::vector<uint8_t> record(tag, tag + 4);
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(length >> (8 * i)));
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}

// Takes its left side by value, so appending leaves the caller's records as they were and the good
// record can begin many cases.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case but the last puts one bad record after a good one; the log must then name the damage
// and the offset reached. Cases with a known tag and an impossible length or count share one
// message, while an unknown tag and a payload that does not decompress have their own.
TEST(Velkora, EndsOnADamagedRecordWithItsOwnLine) {
  std::vector<uint8_t> recordBuffer(kImageRecordBufferSize);
  const std::vector<uint8_t> block = PatternBytes(0, 65536);
  const int64_t length = EncodeImageRecord(block, recordBuffer);
  // The buffer is larger than the record, so only the encoded length is kept; the rest would be
  // read as further records.
  const std::vector<uint8_t> good(recordBuffer.begin(), recordBuffer.begin() + length);
  const std::string corrupted = "Compressed source file is corrupted, aborting.";
  // The good block ends at byte 65,536, and 65,536 / 512 gives LBA 128. A case without a good
  // record ends at offset 0 instead.
  const std::string afterGood = "Operation terminated at offset 65,536    LBA 128";
  struct Case {
    const char* name;
    std::vector<uint8_t> records;
    std::string line;
    std::string ending;
  };
  // The payload of a zero record is a little-endian byte count. 01 00 00 02 is 33,554,433, one
  // more than 32 MiB; 00 00 10 is 1,048,576, far beyond the 65,536 bytes the header leaves after
  // the good block.
  const std::vector<Case> cases = {
      {"unknown tag", good + Record("xyz!", 16, std::vector<uint8_t>(8)),
       "Unable to decompress block header data. Source file is corrupted, aborting.", afterGood},
      {"short payload", good + Record("lol!", 100, std::vector<uint8_t>(10, 7)), corrupted, afterGood},
      {"length below 8", good + Record("omg!", 4, {}), corrupted, afterGood},
      {"payload longer than the record buffer", good + Record("lol!", 0xFFFFFFFF, std::vector<uint8_t>(64, 7)),
       corrupted, afterGood},
      {"zero record larger than a block", good + Record("omg!", 16, {0x01, 0x00, 0x00, 0x02, 0, 0, 0, 0}), corrupted,
       afterGood},
      {"zero record of no bytes", good + Record("omg!", 16, std::vector<uint8_t>(8)), corrupted, afterGood},
      {"zero record past the size the header gives", good + Record("omg!", 16, {0x00, 0x00, 0x10, 0, 0, 0, 0, 0}),
       corrupted, afterGood},
      {"corrupt compressed payload", good + Record("lol!", 8 + 3, {0x64, 0x00, 0x00}),
       "Unable to decompress data. Source file is corrupted, aborting.", afterGood},
      {"other data after the header", std::vector<uint8_t>(100, 'A'), corrupted,
       "Operation terminated at offset 0    LBA 0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteImage(dir.File("damaged.imgc"), c.records);
    // Clears the target's name before each run; removing a file that is not there is no error.
    std::filesystem::remove(dir.File("null.img"));
    const Finished run = RunVelkora(dir, {"copy", dir.File("damaged.imgc"), dir.File("null.img")});
    EXPECT_EQ(run.status, 1) << c.name;
    // Guards the index below, which would wrap around on a shorter log.
    ASSERT_GE(run.logLines.size(), 3u) << c.name;
    // The damage is named three lines from the end, and the last line gives the offset.
    EXPECT_EQ(run.logLines[run.logLines.size() - 3], c.line) << c.name;
    EXPECT_EQ(run.logLines.back(), c.ending) << c.name;
  }
}

TEST(Velkora, ProbeDescribesAFileAsTheSourceListShowsIt) {
  TempDir dir;
  // 1000 bytes are deliberately no whole number of sectors: they need 2 sectors of 512, so the LBA
  // is 2, while the raw file's capacity stays at 1000 bytes.
  WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(1000, 5));
  const Finished raw = RunVelkora(dir, {"probe", dir.File("disk.img")});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.output, "PATH           " + dir.File("disk.img") +
                            "\n"
                            "BUS            FILE\n"
                            "MODEL          RAW disk.img\n"
                            "FIRMWARE       \n"
                            "SERIAL NUMBER  \n"
                            "LBA            2\n"
                            "CAPACITY       1000 bytes\n"
                            "SECTOR SIZE    512\n"
                            "FILE SIZE      1000\n"
                            "KIND           raw\n"
                            "VERSION        \n");
  ASSERT_EQ(RunVelkora(dir, {"copy", dir.File("disk.img"), dir.File("disk.imgc")}).status, 0);
  const Finished compressed = RunVelkora(dir, {"probe", "--json", dir.File("disk.imgc")});
  EXPECT_EQ(compressed.status, 0);
  // Compressed, the same data is described by its sectors, 2 * 512 = 1024 bytes, of which 1000 are
  // present. That makes the image incomplete, yet not damaged: "damagedAt" stays null. The
  // comparison is exact, so the order of the fields counts too.
  EXPECT_EQ(compressed.output, R"({"path":")" + dir.File("disk.imgc") +
                                   R"(","bus":"FILE","model":"IMAGE of RAW disk.img","firmware":"",)"
                                   R"("serialNumber":"","lba":2,"sectorSize":512,"capacityText":"1024 bytes",)"
                                   R"("fileSize":1024,"kind":"compressed","nameKind":"compressed","version":"1.01",)"
                                   R"("complete":false,"bytes":1000,"damagedAt":null})"
                                   "\n");
  const Finished contents = RunVelkora(dir, {"probe", dir.File("disk.imgc")});
  EXPECT_NE(contents.output.find("CONTENTS       1000 of 1024 bytes\n"), std::string::npos) << contents.output;
  WriteFileBytes(dir.File("empty.imgc"), {});
  const Finished refused = RunVelkora(dir, {"probe", "--json", dir.File("empty.imgc")});
  EXPECT_EQ(refused.status, 1);
  // A refused file must yield no partial JSON; the reason goes to the error stream alone.
  EXPECT_TRUE(refused.output.empty());
  EXPECT_EQ(refused.errors, "Selected file cannot be open; it is either damaged or inaccessible.\n");
}

TEST(Velkora, TakesTheDebugSwitchInAnyCase) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("disk.img"), 4 << 20));
  // Any case is taken for this switch, unlike --YES, which the usage test below expects to be
  // refused as unknown.
  for (const char* debug : {"--debug", "--DEBUG", "--Debug"}) {
    std::filesystem::remove(dir.File("null.img"));
    const Finished run = RunVelkora(dir, {"copy", debug, dir.File("disk.img"), dir.File("null.img")});
    EXPECT_EQ(run.status, 0) << debug;
    // Looks for a whole log line equal to this text, not for a part of one.
    EXPECT_NE(std::find(run.logLines.begin(), run.logLines.end(), "New block size: 131,072"), run.logLines.end())
        << debug;
  }
}

TEST(Velkora, AnswersUsageErrorsWithStatusTwoAndTheUsage) {
  TempDir dir;
  // What was wrong comes first, then the usage.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"copy"}, "velkora: SOURCE and TARGET are missing\n"},
      {{"copy", "a.img"}, "velkora: TARGET is missing\n"},
      {{"copy", "a.img", "b.img", "c.img"}, "velkora: one SOURCE and one TARGET expected, not 3 names\n"},
      {{"copy", "--fast", "a.img", "b.img"}, "velkora: unknown option --fast\n"},
      {{"copy", "--YES", "a.img", "b.img"}, "velkora: unknown option --YES\n"},
      {{"clone", "a.img", "b.img"}, "velkora: unknown command clone\n"},
      {{"probe"}, "velkora: FILE is missing\n"},
      {{"probe", "a.img", "b.img"}, "velkora: one FILE expected, not 2 names\n"},
      {{"probe", "--debug", "a.img"}, "velkora: unknown option --debug\n"},
  };
  for (const auto& [arguments, problem] : cases) {
    const Finished run = RunVelkora(dir, arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(run.errors.substr(0, problem.size()), problem);
    // The usage must start right where the problem's text ends, with nothing between them. Without
    // arguments the problem is empty, so the usage starts at 0.
    EXPECT_EQ(run.errors.find("Usage:"), problem.size()) << run.errors;
  }
  // Help that was asked for is no error: the status is 0 and the error stream stays empty.
  const Finished help = RunVelkora(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.errors.empty());
}

TEST(Velkora, HelpNamesEveryKindOfImageFileInTheLinesOfItsParagraph) {
  TempDir dir;
  const Finished help = RunVelkora(dir, {"--help"});
  ASSERT_EQ(help.status, 0);
  // The line breaks and indents are part of the texts, so wrapping the help differently fails here
  // even when its words stay the same.
  const std::vector<std::string> paragraphs = {
      "its kind by its first bytes (a compressed\n"
      "           image, or a gzip, xz, zstd, bzip2, zip or lz4 container, decoded as\n"
      "           it is copied), else by its name (.imgc: compressed), else raw\n",
      "written as its name ends: .imgc compressed,\n"
      "           .zst, .xz, .gz or .lz4 in that container, raw otherwise; - for\n"
      "           standard output in the --format given; or a file named null.img or\n",
      "  --format FORMAT  how standard output is written: raw (the default),\n"
      "           imgc, zst, xz, gz or lz4\n\n",
  };
  for (const std::string& paragraph : paragraphs)
    EXPECT_NE(help.output.find(paragraph), std::string::npos) << paragraph << "\nnot in\n" << help.output;
}

TEST(Velkora, GoesOnCopyingWhenTheReaderOfItsLogGoesAway) {
  TempDir dir;
  WriteFileBytes(dir.File("disk.img"), {});
  std::filesystem::resize_file(dir.File("disk.img"), uintmax_t{512} << 20);
  // Bash hands the two paths to the script as $0 and $1. "true" exits without reading, which
  // breaks the log's pipe; PIPESTATUS[0] then gives the status of the copy rather than that of
  // "true".
  const CommandResult run =
      RunCommand({"bash", "-c", std::string(VELKORA_BINARY) + " copy \"$0\" \"$1\" | true; exit ${PIPESTATUS[0]}",
                  dir.File("disk.img"), dir.File("copy.img")});
  // The copy goes to its end; the lost log is said once and fails the run.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(std::filesystem::file_size(dir.File("copy.img")), uintmax_t{512} << 20);
  // The pipe takes standard output only, so a complaint on the error stream still gets through.
  // One occurrence shows that it is not repeated for every later log line.
  EXPECT_EQ(Occurrences(run.output, "the copy log could not be written"), 1u) << run.output;
}

TEST(Velkora, StopsBetweenBlocksOnInterruptOrTerminate) {
  TempDir dir;
  const std::string source = dir.File("huge.img");
  ASSERT_TRUE(WriteLongSparseFile(source, uint64_t{64} << 30));  // reads fast, lasts long enough
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string target = dir.File("null.img");
    std::filesystem::remove(target);
    VelkoraProcess velkora(dir, {"copy", source, target});
    // Waits until the copy has begun, so that the signal arrives between blocks and not during
    // startup. After 20 seconds the loop gives up and the checks below decide.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!velkora.OutputContains("Copying... ") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    velkora.Signal(signal);
    const Finished run = velkora.Wait();
    // One status for all three signals: 130, not 128 plus the signal's number, which would be 143
    // for SIGTERM.
    EXPECT_EQ(run.status, 130) << signal;
    ASSERT_FALSE(run.logLines.empty());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the offset open.
    EXPECT_EQ(run.logLines.back().rfind("Operation cancelled at offset ", 0), 0u) << run.logLines.back();
    // A discard target is no file: nothing is left to call incomplete.
    EXPECT_EQ(run.errors.find("incomplete"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

}  // namespace
}  // namespace velkora::testing
