// A download checked as people check it: the SHA-256 its publisher gives for
// the file as stored (the .img.xz itself), as 64 digits or a checksum file,
// compared with the source's bytes as velkora reads them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

std::string FileSha256(const std::string& path) { return HexSha256(ReadFileBytes(path)); }

void WriteText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A disk image and its published forms: raw, xz, gzip with the zeros some
// tools pad a download with (which a decoder has no need to read), zip.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WritePatternFile(dir.File("disk.img"), (3 << 20) + 512));
    const std::string disk = Quoted(dir.File("disk.img"));
    ASSERT_TRUE(Shell("xz -1 -k -c " + disk + " > " + Quoted(dir.File("disk.img.xz"))).Ok());
    ASSERT_TRUE(Shell("gzip -1 -c " + disk + " > " + Quoted(dir.File("disk.img.gz")) +
                      " && head -c 4096 /dev/zero >> " + Quoted(dir.File("disk.img.gz")))
                    .Ok());
    ASSERT_TRUE(Shell("cd " + Quoted(dir.Path()) + " && zip -q -1 disk.img.zip disk.img").Ok());
  }

  bool TargetHoldsTheDisk(const std::string& target) {
    return ReadFileBytes(dir.File(target)) == ReadFileBytes(dir.File("disk.img"));
  }

  TempDir dir;
};

TEST_F(Downloads, EachKindIsCheckedAsStoredAgainstDigitsOrTheLineForItsNameInAChecksumFile) {
  int copies = 0;
  for (const std::string name : {"disk.img", "disk.img.xz", "disk.img.gz", "disk.img.zip"}) {
    const std::string digest = FileSha256(dir.File(name));
    const std::string sums = dir.File(name + ".sums");
    struct Form {
      std::string argument, from;
    };
    const std::vector<Form> forms = {
        {digest, "as given"},
        {Upper(digest), "as given"},
        // sha256sum's own lines, the binary mark, other files around it.
        {sums, "as in " + sums},
        {dir.File(name + ".tag"), "as in " + dir.File(name + ".tag")},
        {dir.File(name + ".only"), "as in " + dir.File(name + ".only")},
    };
    WriteText(sums, std::string(64, 'a') + "  other.img.xz\n" + digest + " *./" + name + "\r\n" + std::string(64, 'b') +
                        "  " + name + ".sig\n");
    WriteText(dir.File(name + ".tag"),
              "SHA256 (other.iso) = " + std::string(64, 'c') + "\nSHA256 (" + name + ") = " + digest + "\n");
    WriteText(dir.File(name + ".only"), digest + "\n");
    for (const Form& form : forms) {
      const std::string target = "copy" + std::to_string(++copies) + ".img";
      const Finished run = RunVelkora(dir, {"copy", "--sha256", form.argument, dir.File(name), dir.File(target)});
      EXPECT_EQ(run.status, 0) << name << " " << form.argument << run.errors;
      ASSERT_FALSE(run.logLines.empty());
      EXPECT_EQ(run.logLines.back(), "Source checked: SHA-256 " + digest + ", " + form.from) << name;
      EXPECT_TRUE(TargetHoldsTheDisk(target)) << name;
    }
  }
}

// A pipe is checked by its bytes as read, the rest of it after the end of
// the compressed stream included.
TEST_F(Downloads, APipeIsCheckedByItsBytesAsRead) {
  for (const std::string name : {"disk.img", "disk.img.xz", "disk.img.gz"}) {
    const std::string target = name + ".out";
    const Finished run = RunVelkora(dir, {"copy", "--sha256", FileSha256(dir.File(name)), "-", dir.File(target)},
                                    StandardInputFrom(dir.File(name)));
    EXPECT_EQ(run.status, 0) << name << run.errors;
    ASSERT_FALSE(run.logLines.empty());
    EXPECT_EQ(run.logLines.back(), "Source checked: SHA-256 " + FileSha256(dir.File(name)) + ", as given") << name;
    EXPECT_TRUE(TargetHoldsTheDisk(target)) << name;
  }
}

// The digest of what the download decodes to is not the download's: the
// copy is written, and the line says so, names both digests, and the status
// is that of a failed verification.
TEST_F(Downloads, AMismatchNamesBothDigestsSaysTheTargetIsWrittenAndEndsWithStatusFour) {
  const std::string decoded = FileSha256(dir.File("disk.img"));
  const std::string stored = FileSha256(dir.File("disk.img.xz"));
  const Finished run = RunVelkora(dir, {"copy", "--sha256", decoded, dir.File("disk.img.xz"), dir.File("copy.img")});
  EXPECT_EQ(run.status, 4) << run.errors;
  ASSERT_FALSE(run.logLines.empty());
  EXPECT_EQ(run.logLines.back(),
            "Source checksum mismatch: SHA-256 " + stored + " read, " + decoded +
                " expected (the digest given); the target has been written with the source as read");
  EXPECT_TRUE(TargetHoldsTheDisk("copy.img"));
}

// Before anything is written: no target file is made.
TEST_F(Downloads, AChecksumThatGivesNoDigestForTheSourceIsRefusedBeforeAnythingIsWritten) {
  const std::string digest = FileSha256(dir.File("disk.img.xz"));
  WriteText(dir.File("others.sums"), digest + "  other.img.xz\n" + digest + "  disk.img\n");
  WriteText(dir.File("nothing.sums"), "# no digest here\n" + digest.substr(1) + "  disk.img.xz\n");
  WriteText(dir.File("one.sums"), digest + "  disk.img.xz\n");
  WriteText(dir.File("two.sums"), digest + "  disk.img.xz\n" + std::string(64, 'c') + "  ./disk.img.xz\n");
  struct Case {
    std::string argument, source, refusal;
  };
  const std::vector<Case> cases = {
      {dir.File("others.sums"), dir.File("disk.img.xz"),
       "velkora: The checksum file " + dir.File("others.sums") +
           " has no line for disk.img.xz: it names only other files. Nothing was written.\n"},
      {dir.File("nothing.sums"), dir.File("disk.img.xz"),
       "velkora: The checksum file " + dir.File("nothing.sums") + " holds no SHA-256 digest. Nothing was written.\n"},
      {dir.File("one.sums"), "-",
       "velkora: The checksum file " + dir.File("one.sums") +
           " names files, and standard input has no name. Nothing was written.\n"},
      {dir.File("two.sums"), dir.File("disk.img.xz"),
       "velkora: The checksum file " + dir.File("two.sums") +
           " gives two different digests for disk.img.xz. Nothing was written.\n"},
      {digest.substr(1), dir.File("disk.img.xz"),
       "velkora: --sha256 takes 64 hexadecimal digits or a checksum file: " + digest.substr(1) +
           " is neither. Nothing was written.\n"},
  };
  for (const Case& c : cases) {
    const Finished run =
        RunVelkora(dir, {"copy", "--sha256", c.argument, c.source, dir.File("copy.img")},
                   c.source == "-" ? StandardInputFrom(dir.File("disk.img.xz")) : std::function<void()>{});
    EXPECT_EQ(run.status, 1) << c.argument;
    EXPECT_EQ(run.errors, c.refusal);
    EXPECT_TRUE(run.logLines.empty()) << c.argument;
    EXPECT_FALSE(std::filesystem::exists(dir.File("copy.img"))) << c.argument;
  }
}

// Stopped before the end: the source was not read whole, so nothing is said
// of its digest, right or wrong.
TEST(PublishedDigest, ACopyStoppedEarlyChecksNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteLongSparseFile(dir.File("long.img"), uint64_t{8} << 30));
  VelkoraProcess velkora(dir, {"copy", "--sha256", std::string(64, '0'), dir.File("long.img"), dir.File("null.img")});
  ASSERT_TRUE(velkora.WaitForOutput("Copying... "));
  velkora.Signal(SIGINT);
  const Finished run = velkora.Wait();
  EXPECT_EQ(run.status, 130);
  for (const std::string& line : run.logLines) EXPECT_EQ(line.rfind("Source ", 0), std::string::npos) << line;
}

}  // namespace
}  // namespace velkora::testing
