// velkora run as a hostile user or a careless environment would run it: odd
// file types, closed descriptors, signals, limits, names with control
// characters, a full log device, a deep working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/compressed_image.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

// Runs the velkora program under awkward conditions and checks what it reports and what it leaves
// on disk. Each test builds its inputs in its own TempDir, starts a copy or a probe there, then
// compares the exit status, the log lines, the error text and the files. Where a run needs
// different descriptors, limits or a different working directory, a callback given to RunVelkora
// sets them up for that run. The statuses expected here are 0 for a whole copy, 1 for a refusal or
// failure, and 3 for a copy that finished with unreadable sectors filled by zeros. Many messages
// are compared word for word, so a change of wording in the program shows up here.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // string::copy adds no terminator; the zeroed struct and the one byte held back supply it.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // A failed ASSERT returns from this helper alone, not from the test that called it, and needs
  // the helper to return void.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  // Closing the descriptor leaves the node that bind made in the folder, so the name is still
  // there to be given as a source.
  close(fd);
}

TEST(Hostile, SourcesThatAreNeitherFilesNorDrivesAreRefusedAtOnceWithoutATarget) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  MakeSocket(dir.File("socket"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.File("folder"), " is a directory"},
      // Without a writer, opening a FIFO would wait for ever.
      {dir.File("fifo"), " is not a regular file or a block device"},
      {dir.File("socket"), " is not a regular file or a block device"},
      {"/dev/null", " is not a regular file or a block device"},
  };
  for (const auto& [source, problem] : cases) {
    // The cases share one target name, which works because no refused source may leave a target
    // behind for the next run to trip over.
    const Finished run = RunVelkora(dir, {"copy", source, dir.File("t.img")});
    EXPECT_FALSE(run.timedOut) << source;
    EXPECT_EQ(run.status, 1) << source;
    EXPECT_EQ(run.errors, "Error opening Source: " + source + problem + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.img"))) << source;
  }
}

TEST(Hostile, TargetsThatExistAreRefusedWithWhatTheyAre) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("s.img"), 4096));
  std::filesystem::create_directory(dir.File("folder"));
  // The link points at a name that does not exist. A copy that followed it would create that file,
  // which the check for "nowhere" after the loop would catch.
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
  // Only the node: nothing opens the device it names.
  const bool canMakeNodes = mknod(dir.File("disk").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir.File("folder"), " is a directory"},
      {dir.File("dangling"), " is a symbolic link"},
  };
  // Making a device node takes privileges. Without them this one case is left out and the others
  // still run.
  if (canMakeNodes)
    cases.push_back({dir.File("disk"), " is a block device: drive targets are given by their drive path"});
  for (const auto& [target, problem] : cases) {
    const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), target});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.errors, "Error opening Target: " + target + problem + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
  // A plain file is refused in the system's words, its path on a line of its own.
  const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), dir.File("s.img")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "velkora: " + dir.File("s.img") + "\nError opening Target: File exists\n");
}

TEST(Hostile, ClosedStandardDescriptorsNeverCarryTheLogIntoTheImage) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("s.img"), 100000));
  // A newly opened file gets the lowest free descriptor. With 0 and 1 closed, the source or the
  // target could become descriptor 1, and log text meant for standard output would then land in
  // the image; comparing the two files shows that it did not.
  const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), dir.File("t.img")}, [] {
    close(0);
    close(1);
  });
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadFileBytes(dir.File("t.img")), ReadFileBytes(dir.File("s.img")));
}

TEST(Hostile, AFileSizeLimitIsAnOrdinaryWriteError) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("s.img"), 4 << 20));
  const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), dir.File("t.img")}, [] {
    // The limit is 1 MiB against a source of 4 MiB, so the first byte refused is at offset
    // 1,048,576. By default the system also sends SIGXFSZ, which ends a process; the run must
    // survive it and get error 27 (EFBIG) from the write instead.
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.status, 1) << run.errors;
  // The size is unsigned: with fewer than five lines, size() - 5 would wrap round to a huge index,
  // so the test stops here first.
  ASSERT_GE(run.logLines.size(), 5u);
  EXPECT_EQ(run.logLines[run.logLines.size() - 5], "Write Error occurred at offset 1,048,576   (27)");
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(run.logLines.back().rfind("Operation terminated at offset ", 0), 0u) << run.logLines.back();
  EXPECT_TRUE(Contains(run.errors, dir.File("t.img") + " is incomplete")) << run.errors;
}

TEST(Hostile, ASourceThatChangesSizeDuringTheCopyFailsTheRun) {
  TempDir dir;
  const std::string source = dir.File("huge.img");
  ASSERT_TRUE(WriteLongSparseFile(source, uint64_t{64} << 30));  // long enough to catch mid-copy
  // null.img is a discard target, so the 64 GiB that are read take up no space on the disk.
  VelkoraProcess velkora(dir, {"copy", source, dir.File("null.img")});
  // Once this text appears the copy is under way with the old size. Stopping the process before
  // the resize keeps it from finishing first.
  ASSERT_TRUE(velkora.WaitForOutput("Copying... "));
  velkora.Signal(SIGSTOP);
  std::filesystem::resize_file(source, uintmax_t{1} << 20);  // the rest now reads as the end of the data
  velkora.Signal(SIGCONT);
  const Finished run = velkora.Wait();
  EXPECT_EQ(run.status, 1);
  // The log still ends as for a finished copy; only the exit status and the error text tell that
  // the size changed.
  EXPECT_EQ(run.logLines.back(), "Task complete.");
  EXPECT_TRUE(Contains(run.errors,
                       "the source changed size during the copy (68719476736 bytes at the start, "
                       "1048576 at the end)"))
      << run.errors;
}

TEST(Hostile, ControlCharactersInNamesAreShownEscaped) {
  TempDir dir;
  const std::string source = dir.File("a\nb\x1b[31m.img");
  ASSERT_TRUE(WritePatternFile(source, 4096));
  // The newline and the text after it imitate the log's closing line, so a name shown raw could
  // pass for the end of a copy.
  const std::string target = dir.File("t\n   Task complete.img");
  const Finished run = RunVelkora(dir, {"copy", source, target});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.logLines[3], "Source: [0]  RAW a\\nb\\x1b[31m.img        [4096 bytes]");
  EXPECT_EQ(run.logLines[4], "Target: [FILE] " + dir.File("t\\n   Task complete.img"));
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(source));

  const Finished refused = RunVelkora(dir, {"copy", dir.File("gone\r\x1b]0;x\a.img"), dir.File("u.img")});
  // The carriage return has a short form, \r, while the escape and bell bytes are shown by number,
  // as \x1b and \x07.
  EXPECT_EQ(refused.errors, "velkora: " + dir.File("gone\\r\\x1b]0;x\\x07.img") +
                                "\nError opening Source: No such file or directory\n");
}

TEST(Hostile, NamesThatDifferAreShownDifferentlyAndJsonKeepsTheExactBytes) {
  TempDir dir;
  // The first name holds a backslash and an n, the second a real newline. Were backslashes not
  // doubled on output, both would read lit\nb.img.
  const std::string literal = dir.File("lit\\nb.img"), newline = dir.File("lit\nb.img");
  // The byte e9 followed by a dot is not valid UTF-8, so a JSON string cannot carry this name as
  // it is.
  const std::string latin1 = dir.File("caf\xe9.img");
  for (const std::string& name : {literal, newline, latin1}) ASSERT_TRUE(WritePatternFile(name, 4096));
  const Finished first = RunVelkora(dir, {"probe", literal});
  const Finished second = RunVelkora(dir, {"probe", newline});
  EXPECT_NE(first.output, second.output);
  EXPECT_TRUE(first.output.starts_with("PATH           " + dir.File("lit\\\\nb.img") + "\n")) << first.output;
  EXPECT_TRUE(second.output.starts_with("PATH           " + dir.File("lit\\nb.img") + "\n")) << second.output;

  const Finished json = RunVelkora(dir, {"probe", "--json", latin1});
  std::string hex;
  // The bytes are taken as unsigned: a negative char would be widened to ffffffe9 and cut to "ff"
  // by the three-byte buffer, instead of giving "e9".
  for (const unsigned char c : latin1) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  // The backslash is doubled once more here: the name is shown as caf\xe9.img, and JSON then
  // escapes that backslash.
  EXPECT_NE(json.output.find("\"path\":\"" + dir.File("caf\\\\xe9.img") + "\""), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"pathBytes\":\"" + hex + "\""), std::string::npos) << json.output;
  const Finished plain = RunVelkora(dir, {"probe", "--json", literal});
  EXPECT_EQ(plain.output.find("pathBytes"), std::string::npos) << plain.output;
}

TEST(Hostile, AMistypedDrivePathIsNeverCreatedAsAFileInTheDeviceFolder) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("small.img"), 4096));
  const std::string typo = "/dev/velkora-test-lopp" + std::to_string(getpid());
  const Finished run = RunVelkora(dir, {"copy", dir.File("small.img"), typo});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Error opening Target: " + typo + ": no such drive (velkora list shows the drives)\n");
  // A check that lets the test go on, so that the removal below still clears the device folder if
  // the file was created after all. Removing a missing name is no error.
  EXPECT_FALSE(std::filesystem::exists(typo));
  std::filesystem::remove(typo);
}

TEST(Hostile, ACompressedImageCutShortByAFullMediumReadsBackLikeACancelledOne) {
  TempDir dir;
  std::vector<uint8_t> noise(8 << 20);
  // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the image
  // of these 8 MiB is sure to reach the limit of about 1 MiB.
  std::mt19937_64 generator(3);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(generator());
  WriteFileBytes(dir.File("s.img"), noise);
  const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), dir.File("t.imgc")}, [] {
    const rlimit limit{(1 << 20) + 12345, (1 << 20) + 12345};  // the medium fills inside a record
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_TRUE(Contains(run.errors, dir.File("t.imgc") + " is incomplete")) << run.errors;

  const Finished back = RunVelkora(dir, {"copy", dir.File("t.imgc"), dir.File("back.img")});
  EXPECT_EQ(back.status, 1);
  ASSERT_GE(back.logLines.size(), 3u);
  EXPECT_EQ(back.logLines[back.logLines.size() - 3], "End of source image file; operation complete.");
  const std::vector<uint8_t> restored = ReadFileBytes(dir.File("back.img"));
  ASSERT_GT(restored.size(), 0u);
  // Only as many bytes as came back are compared: the restored file must be a true beginning of
  // the source, not the whole of it.
  EXPECT_TRUE(std::equal(restored.begin(), restored.end(), noise.begin()));
}

TEST(Hostile, ATargetThatGotNothingIsRemovedAndDiscardTargetsLeaveNoFile) {
  TempDir dir;
  // An image whose only record is damaged: the copy ends before its first block.
  std::vector<uint8_t> bytes(4096);
  TDeviceTable entry;
  entry.IdentifyData.LBA = 128;
  entry.IdentifyData.SectorSize = 512;
  BuildImageHeader(entry, bytes);
  const std::vector<uint8_t> damaged = {'x', 'y', 'z', '!', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bytes.insert(bytes.end(), damaged.begin(), damaged.end());
  WriteFileBytes(dir.File("s.imgc"), bytes);
  const Finished failed = RunVelkora(dir, {"copy", dir.File("s.imgc"), dir.File("t.img")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.img")));
  // With the target removed, there is no file left to call incomplete.
  EXPECT_FALSE(Contains(failed.errors, "incomplete")) << failed.errors;
  ASSERT_TRUE(WritePatternFile(dir.File("s.img"), 65536));
  // This succeeds only because the failed run left no t.img; a plain file already there would be
  // refused with "File exists".
  EXPECT_EQ(RunVelkora(dir, {"copy", dir.File("s.img"), dir.File("t.img")}).status, 0) << "the same command again";

  // A file of the user's that happens to be named like a discard target is never touched.
  WriteFileBytes(dir.File("null.img"), {'m', 'i', 'n', 'e'});
  // The upper-case name shows that case does not matter: taken as an ordinary target, it would
  // leave a file NULL.IMGC behind.
  for (const char* discard : {"null.img", "NULL.IMGC", "null.img"}) {
    const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), dir.File(discard)});
    EXPECT_EQ(run.status, 0) << discard << run.errors;
    EXPECT_EQ(run.logLines.back(), "Task complete.");
  }
  EXPECT_EQ(ReadFileBytes(dir.File("null.img")), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(std::filesystem::exists(dir.File("NULL.IMGC")));
}

TEST(Hostile, ALogThatCannotBeWrittenIsSaidOnceAndFailsTheRun) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("s.img"), 1 << 20));
  const Finished run = RunVelkora(dir, {"copy", dir.File("s.img"), dir.File("t.img")}, [] {
    // Opening /dev/full succeeds but every write to it fails with "No space left on device". As
    // descriptor 1 it makes the log fail while the image can still be written.
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
  });
  EXPECT_EQ(run.status, 1);
  // The whole error text is compared, so a second message for a later log line would fail the
  // test.
  EXPECT_EQ(run.errors, "velkora: the copy log could not be written: No space left on device; the copy goes on\n");
  EXPECT_EQ(ReadFileBytes(dir.File("t.img")), ReadFileBytes(dir.File("s.img")));
}

TEST(Hostile, RelativeNamesWorkInAWorkingDirectoryDeeperThanAPath) {
  TempDir dir;
  const std::string top = dir.File("deep");
  const Finished run = RunVelkora(dir, {"copy", "s.img", "t.img"}, [&top] {
    mkdir(top.c_str(), 0700);
    // Status 126 marks a failed setup, so it cannot be taken for a good copy when the status is
    // compared with 0.
    if (chdir(top.c_str()) != 0) _exit(126);
    const std::string name(200, 'd');
    // Each level adds 201 characters, so 25 levels make 5025, more than the 4096 that Linux allows
    // in one path. Going down one short name at a time is what makes such a folder possible, and
    // s.img is then written at the bottom, where the copy starts.
    for (int level = 0; level < 25; ++level)
      if (mkdir(name.c_str(), 0700) != 0 || chdir(name.c_str()) != 0) _exit(126);
    if (!WritePatternFile("s.img", 8192)) _exit(126);
  });
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.logLines.back(), "Task complete.");
  // rm walks a tree of any depth; the temp dir's own removal may not.
  EXPECT_TRUE(RunCommand({"rm", "-rf", top}).Ok());
}

TEST(Hostile, NewImagesAreForTheirOwnerOnlyAndTheirFolderIsFlushed) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("s.img"), 8192));
  const CommandResult traced = RunCommand({"strace", "-f", "-e", "trace=openat,fsync", "-o", dir.File("trace"),
                                           VELKORA_BINARY, "copy", dir.File("s.img"), dir.File("t.img")});
  ASSERT_TRUE(traced.Ok()) << traced.output;
  struct stat st {};
  ASSERT_EQ(stat(dir.File("t.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder is opened and flushed after the image is created.
  const std::string trace = FileText(dir.File("trace"));
  // Each search starts where the one before it matched, so the matches prove the order: image
  // created, folder opened, then a flush. The searches run before the checks because a search from
  // npos finds nothing and simply gives npos again.
  const size_t created = trace.find(dir.File("t.img") + "\", O_RDWR|O_CREAT|O_EXCL");
  // The closing quote right after the path matches the folder itself and not a file inside it.
  const size_t folder = trace.find("\"" + dir.Path() + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY", created);
  ASSERT_NE(created, std::string::npos) << trace;
  ASSERT_NE(folder, std::string::npos) << trace;
  EXPECT_NE(trace.find("fsync(", folder), std::string::npos) << trace;
}

TEST(Hostile, ACopyThatSalvagedUnreadableSectorsExitsThreeAndSaysHowMuch) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices";
  // Either reason alone makes the joined text non-empty, and the test is then skipped with that
  // text.
  if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("backing.img"), 4096 * 512));
  std::string why;
  std::optional<FailingDrive> drive =
      FailingDrive::Start(dir.File("backing.img"), {.badSectors = {{10, 12}, {3000, 3000}}}, &why);
  ASSERT_TRUE(drive) << why;
  const Finished run = RunVelkora(dir, {"copy", drive->Path(), dir.File("rescued.img")});
  EXPECT_EQ(run.status, 3) << run.errors;
  EXPECT_EQ(run.logLines.back(), "Task complete.");
  // Both ends of a bad range count: 10 to 12 is three sectors and 3000 to 3000 is one, so 4 × 512
  // = 2048 bytes.
  EXPECT_EQ(run.errors, "velkora: 4 unreadable sectors (2048 bytes) were written as zeros\n");
}

}  // namespace
}  // namespace velkora::testing
