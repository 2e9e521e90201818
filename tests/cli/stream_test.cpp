// Images as they are downloaded and published: compressed containers as
// sources and targets, pipes on both sides, and damaged containers, with the
// real velkora and the formats' own tools as the other side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

constexpr char kCorrupted[] = "Compressed source file is corrupted, aborting.";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs a command line through the shell, for the pipes.
CommandResult Shell(const std::string& line) { return RunCommand({"bash", "-c", "set -o pipefail; " + line}); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Velkora() { return Quoted(VELKORA_BINARY); }

// In the child: standard input becomes a pipe that a grandchild fills with the file.
std::function<void()> StandardInputFrom(const std::string& path) {
  return [path] {
    int ends[2];
    if (::pipe(ends) != 0) _exit(126);
    if (::fork() == 0) {
      ::close(ends[0]);
      ::dup2(ends[1], 1);
      ::execlp("cat", "cat", path.c_str(), nullptr);
      _exit(127);
    }
    ::close(ends[1]);
    ::dup2(ends[0], 0);
  };
}

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Half text-like pattern, half zeros: compresses, and shows misplaced bytes.
    ASSERT_TRUE(WritePatternFile(disk, 6 << 20));
    std::filesystem::resize_file(disk, 12 << 20);
    original = ReadFileBytes(disk);
  }
  // Makes the container named from disk.img with the format's own tool.
  std::string Packed(const std::string& name) {
    const std::string path = dir.File(name);
    std::string command;
    if (name.ends_with(".xz")) command = "xz -T2 -c " + Quoted(disk) + " > " + Quoted(path);
    if (name.ends_with(".zst")) command = "zstd -q -1 -c " + Quoted(disk) + " > " + Quoted(path);
    if (name.ends_with(".gz")) command = "gzip -c " + Quoted(disk) + " > " + Quoted(path);
    if (name.ends_with(".bz2")) command = "bzip2 -c " + Quoted(disk) + " > " + Quoted(path);
    if (name.ends_with(".lz4")) command = "lz4 -q -c " + Quoted(disk) + " > " + Quoted(path);
    if (name.ends_with(".zip")) command = "zip -q -j " + Quoted(path) + " " + Quoted(disk);
    EXPECT_TRUE(Shell(command).Ok()) << command;
    return path;
  }

  TempDir dir;
  std::string disk = dir.File("disk.img");
  std::vector<uint8_t> original;
};

TEST_F(Streams, DownloadsAreDecodedAndPublishedImagesReadBackByTheirOwnTools) {
  for (const std::string name :
       {"disk.img.xz", "disk.img.zst", "disk.img.gz", "disk.img.bz2", "disk.zip", "disk.img.lz4"}) {
    const std::string source = Packed(name);
    std::filesystem::remove(dir.File("out.img"));
    const Finished run = RunVelkora(dir, {"copy", source, dir.File("out.img")});
    EXPECT_EQ(run.status, 0) << name << run.errors;
    EXPECT_EQ(run.logLines.back(), "Task complete.") << name;
    EXPECT_EQ(ReadFileBytes(dir.File("out.img")), original) << name;
  }
  const std::vector<std::pair<std::string, std::string>> published = {{"out.img.zst", "zstd -q -d -c"},
                                                                      {"out.img.xz", "xz -d -c"},
                                                                      {"out.img.gz", "gzip -d -c"},
                                                                      {"out.img.lz4", "lz4 -q -d -c"}};
  for (const auto& [name, decoder] : published) {
    const Finished run = RunVelkora(dir, {"copy", disk, dir.File(name)});
    EXPECT_EQ(run.status, 0) << name << run.errors;
    ASSERT_TRUE(Shell(decoder + " " + Quoted(dir.File(name)) + " | cmp - " + Quoted(disk)).Ok()) << name;
  }
}

TEST_F(Streams, PipesCarryImagesInAndOutInEveryFormat) {
  // Standard input: its kind by its content, raw or compressed.
  for (const std::string& name : {std::string("disk.img"), Packed("disk.img.zst")}) {
    std::filesystem::remove(dir.File("in.img"));
    const Finished in =
        RunVelkora(dir, {"copy", "-", dir.File("in.img")}, StandardInputFrom(name == "disk.img" ? disk : name));
    EXPECT_EQ(in.status, 0) << name << in.errors;
    EXPECT_EQ(ReadFileBytes(dir.File("in.img")), original) << name;
  }
  // Standard output, through a real pipe, in each format; the log goes to standard error.
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"raw", "cat"}, {"zst", "zstd -q -d -c"}, {"xz", "xz -d -c"}, {"gz", "gzip -d -c"}, {"lz4", "lz4 -q -d -c"}};
  for (const auto& [format, decoder] : formats) {
    const CommandResult out = Shell(Velkora() + " copy " + Quoted(disk) + " - --format " + format + " 2>" +
                                    Quoted(dir.File("log.txt")) + " | " + decoder + " | cmp - " + Quoted(disk));
    EXPECT_TRUE(out.Ok()) << format << out.output;
    EXPECT_TRUE(Contains(FileText(dir.File("log.txt")), "Task complete.")) << format;
  }
  // A compressed image streams too: it is written strictly in sequence.
  ASSERT_TRUE(Shell(Velkora() + " copy " + Quoted(disk) + " - --format=imgc 2>/dev/null | " + Velkora() + " copy - " +
                    Quoted(dir.File("back.img")) + " >/dev/null")
                  .Ok());
  EXPECT_EQ(ReadFileBytes(dir.File("back.img")), original);
}

TEST_F(Streams, WhatCannotBeWrittenAsAskedIsRefusedBeforeAnyTarget) {
  const std::string gz = Packed("disk.img.gz");
  struct Case {
    std::vector<std::string> arguments;
    std::function<void()> inChild;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"copy", "-", "-", "--format", "imgc"},
       StandardInputFrom(gz),
       1,
       "The size of this source shows only at its end: write its .imgc to a file, or use another format"},
      {{"copy", disk, "-", "--format", "lzma"}, {}, 2, "velkora: unknown format lzma: raw, imgc, zst, xz, gz or lz4"},
      {{"copy", disk, dir.File("x.img"), "--format", "zst"},
       {},
       1,
       "--format is for a target of -: the name of a file gives its format"},
      {{"copy", "-", dir.File("x.img")},
       StandardInputFrom("/dev/null"),
       1,
       "Error opening Source: Standard input is empty: there is nothing to copy"},
  };
  for (const Case& c : cases) {
    const Finished run = RunVelkora(dir, c.arguments, c.inChild);
    EXPECT_EQ(run.status, c.status) << c.said;
    EXPECT_TRUE(run.errors.starts_with(c.said)) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.img")));
  }
}

// Damaged containers end with a clear line and status 1, leave nothing past
// what decoded, and never a target that looks whole.
TEST_F(Streams, DamagedContainersEndClearlyAndLeaveNothingThatLooksWhole) {
  struct Damage {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> harm;
  };
  const auto cutTo = [](double part) {
    return [part](std::vector<uint8_t>& bytes) { bytes.resize(static_cast<size_t>(bytes.size() * part)); };
  };
  // A byte of the compressed data changed: the format's check finds it.
  const auto flipMiddle = [](std::vector<uint8_t>& bytes) { bytes[bytes.size() / 2] ^= 0x55; };
  const std::vector<Damage> damages = {
      {"disk.img.xz", cutTo(0.5)},  {"disk.img.xz", cutTo(0.999)},  {"disk.img.xz", flipMiddle},
      {"disk.img.zst", cutTo(0.1)}, {"disk.img.zst", flipMiddle},   {"disk.img.gz", cutTo(0.5)},
      {"disk.img.gz", flipMiddle},  {"disk.img.bz2", cutTo(0.7)},   {"disk.zip", flipMiddle},
      {"disk.img.lz4", cutTo(0.5)}, {"disk.img.lz4", cutTo(0.999)},
  };
  for (const Damage& damage : damages) {
    std::vector<uint8_t> bytes = ReadFileBytes(Packed(damage.name));
    damage.harm(bytes);
    const std::string damaged = dir.File("damaged-" + damage.name);
    WriteFileBytes(damaged, bytes);
    for (const std::string target : {"out.img", "out.img.zst"}) {
      std::filesystem::remove(dir.File(target));
      const Finished run = RunVelkora(dir, {"copy", damaged, dir.File(target)});
      const std::string which = damage.name + " -> " + target;
      EXPECT_EQ(run.status, 1) << which << run.errors;
      EXPECT_NE(std::find(run.logLines.begin(), run.logLines.end(), kCorrupted), run.logLines.end()) << which;
      EXPECT_EQ(run.logLines.back().rfind("Operation terminated at offset ", 0), 0u) << which;
      if (!std::filesystem::exists(dir.File(target))) continue;  // nothing decoded: removed
      if (target == "out.img") {
        const std::vector<uint8_t> written = ReadFileBytes(dir.File(target));
        ASSERT_LE(written.size(), original.size()) << which;
        EXPECT_TRUE(std::equal(written.begin(), written.end(), original.begin())) << which;
      } else {
        EXPECT_FALSE(Shell("zstd -q -t " + Quoted(dir.File(target))).Ok()) << which << ": looks whole";
      }
    }
  }
}

// lz4 frames as the lz4 command writes them, in each of its variants, are
// read byte for byte and named lz4 with the size where every frame records
// it; the frame velkora writes is the one `lz4 --content-size` writes.
TEST_F(Streams, Lz4FramesAreReadInEveryVariantOfTheLz4CommandAndWrittenAsItWritesThem) {
  const std::string in = Quoted(disk);
  const std::string firstHalf = "head -c 6291456 " + in + " | lz4 -q -c";
  const std::string secondHalf = "tail -c 6291456 " + in + " | lz4 -q -c";
  // A skippable frame of three bytes, as other tools put their own data in.
  const std::string skippable = "printf '\\x5a\\x2a\\x4d\\x18\\x03\\x00\\x00\\x00abc'";
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"lz4 -q -c " + in, "null"},
      {"lz4 -q --content-size -c " + in, "12582912"},
      {"lz4 -q -B4 -BD -c " + in, "null"},             // small blocks, each following the one before
      {"lz4 -q -BX --no-frame-crc -c " + in, "null"},  // a checksum per block instead of one for all
      {"lz4 -q -9 -c " + in, "null"},
      {"{ " + firstHalf + "; " + secondHalf + "; }", "null"},  // frames joined by cat
      {"{ " + skippable + "; lz4 -q --content-size -c " + in + "; " + skippable + "; }", "12582912"},
  };
  for (const auto& [make, size] : variants) {
    const std::string lz4 = dir.File("variant.img.lz4");
    ASSERT_TRUE(Shell(make + " > " + Quoted(lz4)).Ok()) << make;
    const Finished probe = RunVelkora(dir, {"probe", "--json", lz4});
    EXPECT_TRUE(Contains(probe.output, "\"fileSize\":" + size + ",\"kind\":\"lz4\"")) << make << probe.output;
    std::filesystem::remove(dir.File("out.img"));
    const Finished run = RunVelkora(dir, {"copy", lz4, dir.File("out.img")});
    EXPECT_EQ(run.status, 0) << make << run.errors;
    EXPECT_EQ(ReadFileBytes(dir.File("out.img")), original) << make;
  }
  ASSERT_EQ(RunVelkora(dir, {"copy", disk, dir.File("ours.img.lz4")}).status, 0);
  EXPECT_TRUE(Shell("lz4 -q --content-size -c " + in + " | cmp - " + Quoted(dir.File("ours.img.lz4"))).Ok());
}

TEST_F(Streams, ZipArchivesMustHoldExactlyOneReadableImage) {
  const std::string copy = dir.File("copy.img");
  ASSERT_TRUE(Shell("cp " + Quoted(disk) + " " + Quoted(copy)).Ok());
  ASSERT_TRUE(Shell("cd " + Quoted(dir.Path()) + " && zip -q two.zip disk.img copy.img").Ok());
  ASSERT_TRUE(Shell("cd " + Quoted(dir.Path()) + " && zip -q -P secret locked.zip disk.img").Ok());
  WriteFileBytes(dir.File("empty.zip"), {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"two.zip", "two.zip is a zip archive of 2 files (disk.img, copy.img): it must hold exactly one image"},
      {"locked.zip", "locked.zip is a zip archive of one file, but disk.img is encrypted"},
      {"empty.zip", "empty.zip is a zip archive of 0 files: it must hold exactly one image"},
  };
  for (const auto& [name, said] : refused) {
    const Finished run = RunVelkora(dir, {"copy", dir.File(name), dir.File("out.img")});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.errors, "Error opening Source: " + dir.File(said) + "\n");
    EXPECT_TRUE(run.logLines.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.img")));
  }
}

TEST_F(Streams, ProbeTellsAWholeImageFromACancelledAndADamagedOne) {
  ASSERT_EQ(RunVelkora(dir, {"copy", disk, dir.File("whole.imgc")}).status, 0);
  std::vector<uint8_t> whole = ReadFileBytes(dir.File("whole.imgc"));
  // The first record ends right after the header; a cut there is a cancelled image.
  WriteFileBytes(dir.File("part.imgc"), std::vector<uint8_t>(whole.begin(), whole.begin() + 4096));
  std::vector<uint8_t> damaged = whole;
  damaged[4096] = 'x';  // the first record's tag
  WriteFileBytes(dir.File("damaged.imgc"), damaged);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"whole.imgc", R"("complete":true,"bytes":12582912,"damagedAt":null)"},
      {"part.imgc", R"("complete":false,"bytes":0,"damagedAt":null)"},
      {"damaged.imgc", R"("complete":false,"bytes":0,"damagedAt":4096)"},
  };
  for (const auto& [name, contents] : cases) {
    const Finished probe = RunVelkora(dir, {"probe", "--json", dir.File(name)});
    EXPECT_EQ(probe.status, 0) << name;
    EXPECT_TRUE(Contains(probe.output, contents)) << name << ": " << probe.output;
  }
  // A file whose name and content disagree is taken by its content, and says so.
  ASSERT_TRUE(Shell("cp " + Quoted(dir.File("whole.imgc")) + " " + Quoted(dir.File("renamed.img"))).Ok());
  const Finished renamed = RunVelkora(dir, {"probe", dir.File("renamed.img")});
  EXPECT_TRUE(Contains(renamed.output, "KIND           compressed (the name says raw)\n")) << renamed.output;
}

}  // namespace
}  // namespace velkora::testing
