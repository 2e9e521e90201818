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

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

  // What the format's own tool decodes of a container, up to where it stops.
  std::vector<uint8_t> DecodedByItsTool(const std::string& path) {
    const std::vector<std::pair<std::string, std::string>> tools = {{".xz", "xz -d -c"},      {".zst", "zstd -q -d -c"},
                                                                    {".gz", "gzip -d -c"},    {".bz2", "bzip2 -d -c"},
                                                                    {".lz4", "lz4 -q -d -c"}, {".zip", "unzip -p"}};
    for (const auto& [suffix, tool] : tools)
      if (path.ends_with(suffix))
        (void)Shell(tool + " " + Quoted(path) + " > " + Quoted(dir.File("decoded")) + " 2>/dev/null");
    return ReadFileBytes(dir.File("decoded"));
  }

  // The file named, as a source file and then through a pipe, decodes to
  // the disk, its container named in the source line ("ZSTD").
  void CopiesTheDiskFromFileAndPipe(const std::string& name, const std::string& container) {
    for (const bool pipe : {false, true}) {
      const std::string which = name + (pipe ? " through a pipe" : "");
      std::filesystem::remove(dir.File("out.img"));
      const Finished run = pipe ? RunVelkora(dir, {"copy", "-", dir.File("out.img")}, StandardInputFrom(dir.File(name)))
                                : RunVelkora(dir, {"copy", dir.File(name), dir.File("out.img")});
      EXPECT_EQ(run.status, 0) << which << run.errors;
      ASSERT_FALSE(run.logLines.empty()) << which;
      EXPECT_EQ(run.logLines.back(), "Task complete.") << which;
      EXPECT_TRUE(std::any_of(run.logLines.begin(), run.logLines.end(), [&container](const std::string& line) {
        return line.starts_with("Source: [0]  " + container + " ");
      })) << which;
      EXPECT_EQ(ReadFileBytes(dir.File("out.img")), original) << which;
    }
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
       2,
       "velkora: --format is for a target of -: the name of a file gives its format"},
      {{"copy", "-", dir.File("x.img")},
       StandardInputFrom("/dev/null"),
       1,
       "Error opening Source: Standard input is empty: there is nothing to copy"},
      // Only read: a raw file under the name would pass for the container.
      {{"copy", disk, dir.File("x.img.bz2")},
       {},
       1,
       "Error opening Target: " + dir.File("x.img.bz2") + ": this build cannot write bzip2-compressed images\n"},
      {{"copy", disk, dir.File("X.ZIP")},
       {},
       1,
       "Error opening Target: " + dir.File("X.ZIP") + ": this build cannot write zip-compressed images\n"},
  };
  for (const Case& c : cases) {
    const Finished run = RunVelkora(dir, c.arguments, c.inChild);
    EXPECT_EQ(run.status, c.status) << c.said;
    EXPECT_TRUE(run.errors.starts_with(c.said)) << run.errors;
    // A usage error shows the usage.
    EXPECT_EQ(Contains(run.errors, "\nUsage:\n"), c.status == 2) << run.errors;
    for (const char* target : {"x.img", "x.img.bz2", "X.ZIP"}) EXPECT_FALSE(std::filesystem::exists(dir.File(target)));
  }
}

// Damaged containers end with a clear line and status 1, leave nothing past
// what decoded, and never a target that looks whole.
TEST_F(Streams, DamagedContainersEndClearlyAndLeaveNothingThatLooksWhole) {
  struct Damage {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> harm;
    // A changed byte may decode to other bytes until a check finds it.
    bool changesBytes = false;
  };
  const auto cutTo = [](double part) {
    return [part](std::vector<uint8_t>& bytes) { bytes.resize(static_cast<size_t>(bytes.size() * part)); };
  };
  // A byte of the compressed data changed: the format's check finds it.
  const auto flipMiddle = [](std::vector<uint8_t>& bytes) { bytes[bytes.size() / 2] ^= 0x55; };
  const std::vector<Damage> damages = {
      {"disk.img.xz", cutTo(0.5)},       {"disk.img.xz", cutTo(0.999)},      {"disk.img.xz", flipMiddle, true},
      {"disk.img.zst", cutTo(0.1)},      {"disk.img.zst", flipMiddle, true}, {"disk.img.gz", cutTo(0.5)},
      {"disk.img.gz", flipMiddle, true}, {"disk.img.bz2", cutTo(0.7)},       {"disk.zip", flipMiddle, true},
      {"disk.img.lz4", cutTo(0.5)},      {"disk.img.lz4", cutTo(0.999)},     {"disk.img.lz4", flipMiddle, true},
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
      EXPECT_NE(std::find(run.logLines.begin(), run.logLines.end(), kCorruptedStreamText), run.logLines.end()) << which;
      EXPECT_EQ(run.logLines.back().rfind("Operation terminated at offset ", 0), 0u) << which;
      if (!std::filesystem::exists(dir.File(target))) continue;  // nothing decoded: removed
      if (target == "out.img") {
        const std::vector<uint8_t> written = ReadFileBytes(dir.File(target));
        ASSERT_LE(written.size(), original.size()) << which;
        // The bytes decoded before a check found the change are what the
        // format's own tool makes of them too, up to where it stopped.
        const std::vector<uint8_t> reference = damage.changesBytes ? DecodedByItsTool(damaged) : original;
        const size_t common = std::min(written.size(), reference.size());
        EXPECT_TRUE(
            std::equal(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(common), reference.begin()))
            << which;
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

// lz4 shares zstd's skippable frames: one before the first lz4 frame leaves
// the stream lz4, from a file of any name and from a pipe. A skippable frame
// longer than a file's first bytes that are looked at hides the frame after
// it, and the name decides.
TEST_F(Streams, SkippableFramesBeforeTheFirstLz4FrameAreLz4FromAFileOfAnyNameAndFromAPipe) {
  const std::string lz4 = "lz4 -q --content-size -c " + Quoted(disk);
  const std::string shortFrame = "printf '\\x5a\\x2a\\x4d\\x18\\x03\\x00\\x00\\x00abc'";
  const std::string longFrame = "printf '\\x50\\x2a\\x4d\\x18\\x40\\x00\\x00\\x00'; head -c 64 /dev/zero";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"skippable.img.lz4", shortFrame},
      {"skippable-lz4.bin", shortFrame},
      {"long-skippable.img.lz4", longFrame},
  };
  for (const auto& [name, skippable] : files) {
    ASSERT_TRUE(Shell("{ " + skippable + "; " + lz4 + "; } > " + Quoted(dir.File(name))).Ok()) << name;
    CopiesTheDiskFromFileAndPipe(name, "LZ4");
  }
}

// Parallel zstd writers (pzstd) put a skippable frame, their index, before
// each frame: the stream is still zstd, from a file of any name and from a pipe.
TEST_F(Streams, SkippableFramesBeforeTheFirstZstdFrameAreZstdFromAFileOfAnyNameAndFromAPipe) {
  const std::string pzstd = dir.File("disk.img.zst");
  ASSERT_TRUE(Shell("pzstd -q -p 2 -c " + Quoted(disk) + " > " + Quoted(pzstd)).Ok());
  ASSERT_TRUE(Shell("cp " + Quoted(pzstd) + " " + Quoted(dir.File("pzstd.img"))).Ok());
  // Two of the format's own: the highest magic with some content, and the lowest with none.
  std::vector<uint8_t> handmade = {0x5f, 0x2a, 0x4d, 0x18, 3,    0, 0, 0, 'i', 'd',
                                   'x',  0x50, 0x2a, 0x4d, 0x18, 0, 0, 0, 0};
  const std::vector<uint8_t> frame = ReadFileBytes(Packed("plain.zst"));
  handmade.insert(handmade.end(), frame.begin(), frame.end());
  WriteFileBytes(dir.File("skippable.bin"), handmade);
  for (const std::string name : {"disk.img.zst", "pzstd.img", "skippable.bin"}) {
    CopiesTheDiskFromFileAndPipe(name, "ZSTD");
  }
}

// Tape and block tools pad a gzip file with zeros after its last member;
// gzip takes it as whole, and so does the copy. Anything else after a member
// but a further member is damage.
TEST_F(Streams, ZerosAfterTheLastGzipMemberAreNoDamageAnythingElseIs) {
  const std::vector<uint8_t> gz = ReadFileBytes(Packed("disk.img.gz"));
  const auto zeros = [](size_t count) { return std::vector<uint8_t>(count, 0); };
  const auto joined = [](std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Case {
    std::string what;
    std::vector<uint8_t> after;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"one zero", zeros(1), true},
      {"zeros to the end of a tape block", zeros(10240 - gz.size() % 10240), true},
      {"zeros past the decoder's reads", zeros((1 << 20) + 7), true},
      {"another member", gz, true},
      {"zeros, then a byte", joined(zeros(100), {1}), false},
      {"a byte, then zeros", joined({1}, zeros(100)), false},
      {"zeros, then another member", joined(zeros(512), gz), false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir.File("padded.gz"), joined(gz, c.after));
    if (c.whole) {
      EXPECT_TRUE(Shell("gzip -t " + Quoted(dir.File("padded.gz"))).Ok()) << c.what;
    }
    for (const bool pipe : {false, true}) {
      const std::string which = c.what + (pipe ? " through a pipe" : "");
      std::filesystem::remove(dir.File("out.img"));
      const Finished run =
          pipe ? RunVelkora(dir, {"copy", "-", dir.File("out.img")}, StandardInputFrom(dir.File("padded.gz")))
               : RunVelkora(dir, {"copy", dir.File("padded.gz"), dir.File("out.img")});
      ASSERT_FALSE(run.logLines.empty()) << which << run.errors;
      if (c.whole) {
        EXPECT_EQ(run.status, 0) << which << run.errors;
        EXPECT_EQ(run.logLines.back(), "Task complete.") << which;
        const std::vector<uint8_t> expected = c.after == gz ? joined(original, original) : original;
        EXPECT_EQ(ReadFileBytes(dir.File("out.img")), expected) << which;
      } else {
        EXPECT_EQ(run.status, 1) << which;
        EXPECT_NE(std::find(run.logLines.begin(), run.logLines.end(), kCorruptedStreamText), run.logLines.end())
            << which;
      }
    }
  }
}

// The content decides only where a container's header is valid: a raw image
// whose first bytes merely look like one is copied byte for byte, from a
// file or a pipe; a file's name still decides where the content says nothing.
TEST_F(Streams, ARawImageThatOnlyBeginsLikeAContainerIsCopiedAsItIs) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> starts = {
      {"gzip magic, method 0", {0x1f, 0x8b, 0x00, 0x00}},
      {"gzip magic, reserved flags", {0x1f, 0x8b, 0x08, 0xe0}},
      {"zstd magic, the reserved bit", {0x28, 0xb5, 0x2f, 0xfd, 0x0c, 0x58}},
      {"xz magic, a damaged flags check", {0xfd, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},
      {"BZh9 and text", {'B', 'Z', 'h', '9', 't', 'e', 'x', 't', '!', '!'}},
      {"a zip entry of no known method", {'P', 'K', 0x03, 0x04, 20, 0, 0, 0, 0x42, 0x42}},
      {"a skippable frame, then raw bytes", {0x50, 0x2a, 0x4d, 0x18, 4, 0, 0, 0, 1, 2, 3, 4, 'r', 'a', 'w', '!'}},
  };
  for (const auto& [what, start] : starts) {
    std::vector<uint8_t> raw = original;
    std::copy(start.begin(), start.end(), raw.begin());
    WriteFileBytes(dir.File("raw.img"), raw);
    for (const bool pipe : {false, true}) {
      const std::string which = what + (pipe ? " through a pipe" : "");
      std::filesystem::remove(dir.File("out.img"));
      const Finished run =
          pipe ? RunVelkora(dir, {"copy", "-", dir.File("out.img")}, StandardInputFrom(dir.File("raw.img")))
               : RunVelkora(dir, {"copy", dir.File("raw.img"), dir.File("out.img")});
      EXPECT_EQ(run.status, 0) << which << run.errors;
      ASSERT_FALSE(run.logLines.empty()) << which;
      EXPECT_EQ(run.logLines.back(), "Task complete.") << which;
      EXPECT_EQ(ReadFileBytes(dir.File("out.img")), raw) << which;
    }
  }
  // Named as a container, it is taken for one, as before: and found damaged.
  ASSERT_TRUE(Shell("cp " + Quoted(dir.File("raw.img")) + " " + Quoted(dir.File("raw.img.gz"))).Ok());
  std::filesystem::remove(dir.File("out.img"));
  const Finished named = RunVelkora(dir, {"copy", dir.File("raw.img.gz"), dir.File("out.img")});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(std::find(named.logLines.begin(), named.logLines.end(), kCorruptedStreamText), named.logLines.end());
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
