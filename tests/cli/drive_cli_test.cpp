// velkora with drives: the list, copies by drive path, and the question on
// the terminal before a drive is overwritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "drive_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

// Runs the velkora binary as a child process against a loop-backed drive and checks its exit
// status, its output and the bytes left behind. RunVelkora starts each run, plays the person at
// the terminal when an answer is given, and gathers the result in an Outcome. The DriveCommands
// fixture makes a new partitioned drive for each test, or skips the test where loop devices cannot
// be used. Tests that mount the drive unmount it before their last comparison or copy, and close
// any file they hold on it first, since an open file keeps the file system busy.
struct Outcome {
  int status = -1;
  std::string out, err, terminal;
};

// A file that cannot be opened reads as an empty string, so a run that ended before its output was
// redirected shows up as empty text, not as an error here.
std::string TextOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// velkora in its own session: without a terminal, or on a new pseudo-terminal
// that gets `answer` once the question has been asked (after the signal, if
// one is given). Standard output and error go to files either way.
Outcome RunVelkora(const TempDir& dir, const std::vector<std::string>& arguments,
                   const std::optional<std::string>& answer = std::nullopt, const std::vector<std::string>& prefix = {},
                   int signalAtQuestion = 0) {
  // Stays -1 when no answer is given; the loop below takes that as the sign that there is no
  // terminal to read.
  int master = -1;
  std::string slave;
  if (answer) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  // Held open here too: a master whose terminal nobody has open reads as an error.
  const int slaveHold = answer ? ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // The names are the same for each run in a directory, so a later run truncates the earlier
  // texts; they are read into the Outcome before returning.
  const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    // Drops the terminal the tests themselves may have been started from; without this, the runs
    // meant to have no terminal could still ask on that one.
    setsid();
    if (answer) ::close(::open(slave.c_str(), O_RDWR));  // the first terminal opened becomes the session's
    ::close_range(3, ~0u, 0);
    // With standard input empty, an answer can reach the program through its terminal only.
    freopen("/dev/null", "r", stdin);
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    setenv("LC_ALL", "C", 1);
    // The prefix comes first, so a wrapper such as setpriv becomes argv[0] and starts velkora
    // itself; execvp finds it through PATH.
    std::vector<std::string> all = prefix;
    all.push_back(VELKORA_BINARY);
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, which must not change from here until execvp.
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit keeps the child from running the test process's exit
    // handlers, and the test sees status 127.
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  bool answered = false;
  // WNOHANG gives 0 while the child runs, so one loop both waits for the end and serves the
  // terminal. A round without output lasts about 100 ms, in poll or in usleep.
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 600) kill(pid, SIGKILL);  // a minute without an end
    pollfd ready{master, POLLIN, 0};
    if (master < 0 || ::poll(&ready, 1, 100) <= 0) {
      if (master < 0) usleep(100000);
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] != '\r') outcome.terminal += buffer[i];  // the terminal's own line ends
    // Searches all the text so far, not just the last read, so a question split over two reads is
    // still found. `answered` keeps the reply from being sent twice.
    if (!answered && outcome.terminal.find("[y/N] ") != std::string::npos) {
      if (signalAtQuestion != 0) {
        // The answer is still written after the pause: a program that ignored the signal would
        // read it and go on, which the caller's checks would then show.
        kill(pid, signalAtQuestion);
        usleep(300000);
      }
      const std::string line = *answer + "\n";
      answered = ::write(master, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
  }
  if (answer) {
    ::close(slaveHold);
    ::close(master);
  }
  // A death by signal is reported as a shell does it: the SIGKILL of the time limit, signal 9,
  // gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = TextOf(out);
  outcome.err = TextOf(err);
  return outcome;
}

class DriveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    // 16 << 20 bytes are 16777216, or 32768 sectors of 512; the partition's 8 << 20 are 8388608,
    // shown as 8388.6 KB. The expected texts below depend on these sizes.
    drive = PartitionedDrive::Create(16 << 20, 8 << 20, "OLDDATA", {"note.txt"}, &why);
    ASSERT_TRUE(drive) << why;
  }
  TempDir dir;
  std::optional<PartitionedDrive> drive;
};

TEST_F(DriveCommands, ListShowsTheDriveWithItsNumberAndPathAsTextAndAsJson) {
  const Outcome text = RunVelkora(dir, {"list"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The capacity is cut, not rounded: 16777216 bytes are 16.777 million and appear as 16.77 MB.
  // The leading number is left open because the machine may have other drives.
  EXPECT_TRUE(std::regex_search(
      text.out, std::regex("\n *[0-9]+  " + drive->Path() + " +FBVIRTUAL +drive\\.img +32,768 +16\\.77 MB\n")))
      << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nDisks found: [0-9]+\n$"))) << text.out;

  const Outcome json = RunVelkora(dir, {"list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(std::regex_search(
      json.out, std::regex("\\{\"number\": [0-9]+, \"path\": \"" + drive->Path() +
                           "\", \"bus\": \"FBVIRTUAL\", \"model\": \"drive.img\", \"firmware\": \"\", "
                           "\"serialNumber\": \"\", \"lba\": 32768, \"sectorSize\": 512, \"capacityBytes\": 16777216, "
                           "\"capacityText\": \"16.77 MB\", \"removable\": false\\}")))
      << json.out;
}

TEST_F(DriveCommands, WithoutRootTheListShowsTheSameDrives) {
  const Outcome asRoot = RunVelkora(dir, {"list", "--json"});
  // Becomes user and group 65534 and drops the supplementary groups, so that no group membership
  // inherited from root's session helps to read the drive.
  const Outcome asUser = RunVelkora(dir, {"list", "--json"}, std::nullopt,
                                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_EQ(asUser.status, 0) << asUser.err;
  EXPECT_EQ(asUser.err, "");
  // Neither part of the pattern crosses a line end, so the match is this drive's row alone and
  // other drives on the machine cannot upset the comparison.
  const std::regex driveLine("\\{[^\n]*\"path\": \"" + drive->Path() + "\"[^\n]*\\}");
  std::smatch rootRow, userRow;
  ASSERT_TRUE(std::regex_search(asRoot.out, rootRow, driveLine)) << asRoot.out;
  ASSERT_TRUE(std::regex_search(asUser.out, userRow, driveLine)) << asUser.out;
  EXPECT_EQ(userRow.str(), rootRow.str());
}

TEST_F(DriveCommands, DriveToImageToDriveWithYesIsByteIdentical) {
  // Exactly the drive's size, so that the whole backing files can be compared at the end.
  WriteFileBytes(dir.File("target.img"), std::vector<uint8_t>(16 << 20));
  std::string why;
  auto target = LoopDevice::Attach(dir.File("target.img"), {}, &why);
  ASSERT_TRUE(target) << why;
  const Outcome toImage = RunVelkora(dir, {"copy", drive->Path(), dir.File("copy.img")});
  ASSERT_EQ(toImage.status, 0) << toImage.out << toImage.err;
  const Outcome toDrive = RunVelkora(dir, {"copy", "--yes", dir.File("copy.img"), target->Path()});
  ASSERT_EQ(toDrive.status, 0) << toDrive.out << toDrive.err;
  EXPECT_NE(toDrive.out.find("ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! \n"), std::string::npos);
  // Compares with the first drive's image rather than copy.img, so an error in either of the two
  // copies shows.
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), ReadFileBytes(drive->Image()));
}

TEST_F(DriveCommands, ADriveTargetWithoutTerminalOrYesIsRefusedBeforeAnything) {
  // As large as the drive, so size cannot be the reason for the refusal.
  WriteFileBytes(dir.File("source.img"), std::vector<uint8_t>(16 << 20, 0xAB));
  const std::vector<uint8_t> before = ReadFileBytes(drive->Image());
  const Outcome run = RunVelkora(dir, {"copy", dir.File("source.img"), drive->Path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(drive->Image()), before);
}

TEST_F(DriveCommands, TheTerminalShowsWhatTheTargetHoldsAndWhatWillNotFitBeforeTheQuestion) {
  // Read-only, so the drive stays byte for byte as it was; the open file
  // keeps even a yes from locking it.
  ASSERT_TRUE(drive->Mount("ro"));
  std::ifstream held(drive->MountPoint() + "/note.txt");
  const std::vector<uint8_t> before = ReadFileBytes(drive->Image());
  WriteFileBytes(dir.File("source.img"), std::vector<uint8_t>((16 << 20) + 4096, 0xAB));

  // Both answers end with status 1 but for different reasons: "n" stops at the question, while "y"
  // goes on to the lock, which the held file makes fail. The "Locking device... " line tells them
  // apart.
  for (const std::string answer : {"n", "y"}) {
    const Outcome run = RunVelkora(dir, {"copy", dir.File("source.img"), drive->Path()}, answer);
    EXPECT_EQ(run.status, 1) << answer;
    for (const std::string& expected : std::vector<std::string>{
             "Warning\nAll data on the target device will be overwritten\nAre you absolutely sure you want to proceed?",
             "Data on the following device will be overwritten:", drive->Path() + " holds (dos partition table):\n",
             "partition 1   8388.6 KB   ext4   label \"OLDDATA\"", "mounted on " + drive->MountPoint(),
             "The target is smaller than the source: 4096 bytes will not fit.",
             " * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS "})
      EXPECT_NE(run.terminal.find(expected), std::string::npos) << answer << ": " << expected << "\n" << run.terminal;
    const bool locking = run.out.find("Locking device... ") != std::string::npos;
    EXPECT_EQ(locking, answer == "y") << run.out;
    if (answer == "y")
      EXPECT_NE(run.out.find("Unable to lock target device. Make sure you do not have open files on this device and "
                             "try again. \n"),
                std::string::npos)
          << run.out;
    EXPECT_EQ(run.out.find("Copying... "), std::string::npos);
  }
  held.close();
  drive->Unmount();
  EXPECT_EQ(ReadFileBytes(drive->Image()), before);
}

// --yes answers a question nobody read: a drive too small for the source
// would be left half written, so it is refused before anything is unmounted
// or written, unless --allow-smaller asks for what fits.
TEST_F(DriveCommands, YesRefusesADriveSmallerThanTheSourceUnlessAllowSmallerIsGiven) {
  // Read-only, so the drive stays byte for byte as it was.
  ASSERT_TRUE(drive->Mount("ro"));
  const std::vector<uint8_t> before = ReadFileBytes(drive->Image());
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), (16 << 20) + 4096));
  const Outcome refused = RunVelkora(dir, {"copy", "--yes", dir.File("source.img"), drive->Path()});
  EXPECT_EQ(refused.status, 1);
  // Compared whole, so any further message on standard error fails the test too.
  EXPECT_EQ(refused.err,
            "The target is smaller than the source: 4096 bytes will not fit. Nothing was written: give "
            "--allow-smaller to copy what fits.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(std::filesystem::exists(drive->MountPoint() + "/note.txt")) << "still mounted";
  drive->Unmount();
  EXPECT_EQ(ReadFileBytes(drive->Image()), before);

  // The first 16 << 20 bytes fit and the last 4096 do not, so the drive is filled and the run
  // still ends with status 1.
  const Outcome allowed = RunVelkora(dir, {"copy", "--yes", "--allow-smaller", dir.File("source.img"), drive->Path()});
  EXPECT_EQ(allowed.status, 1) << "the copy ends at the drive's end";
  EXPECT_NE(allowed.out.find("Write Error occurred at offset "), std::string::npos) << allowed.out;
  const std::vector<uint8_t> source = ReadFileBytes(dir.File("source.img"));
  EXPECT_EQ(ReadFileBytes(drive->Image()), std::vector<uint8_t>(source.begin(), source.begin() + (16 << 20)));
}

TEST_F(DriveCommands, ASignalAtTheQuestionEndsTheRunAtOnceWithNothingLockedOrWritten) {
  ASSERT_TRUE(drive->Mount(""));
  WriteFileBytes(dir.File("source.img"), std::vector<uint8_t>(16 << 20, 0xAB));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The answer is "y" so that only the signal can be what stops the copy.
    const Outcome run = RunVelkora(dir, {"copy", dir.File("source.img"), drive->Path()}, "y", {}, signal);
    // 130 for all three signals means the program ends by itself: killed outright, SIGTERM would
    // give 128 + 15 = 143 and SIGHUP 129.
    EXPECT_EQ(run.status, 130) << signal << run.err;
    EXPECT_EQ(run.out.find("Locking device... "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Operation"), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::exists(drive->MountPoint() + "/note.txt")) << "still mounted";
  }
  drive->Unmount();
  // The drive was mounted writable, so its bytes may have changed and cannot be compared with an
  // earlier reading. Instead it is copied out and must differ from the source, which is 0xAB
  // throughout.
  const Outcome check = RunVelkora(dir, {"copy", drive->Path(), dir.File("after.img")});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(ReadFileBytes(dir.File("after.img")), ReadFileBytes(dir.File("source.img")));
}

TEST_F(DriveCommands, AnImageTargetLeftEmptyByALockFailureIsRemovedAgain) {
  ASSERT_TRUE(drive->Mount(""));
  std::ifstream held(drive->MountPoint() + "/note.txt");  // keeps the source from being locked
  const Outcome run = RunVelkora(dir, {"copy", drive->Path(), dir.File("copy.img")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Unable to lock source device."), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy.img")));
  held.close();
  drive->Unmount();
  // The same copy works once the file is closed, so the open file was what stopped the first one.
  const Outcome again = RunVelkora(dir, {"copy", drive->Path(), dir.File("copy.img")});
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(DriveCommands, WithoutRootOrATerminalForTheHelperADriveIsRefusedBeforeAnythingIsWritten) {
  ::chmod(dir.Path().c_str(), 0755);
  // Smaller than the drive, and made readable to other users together with its folder, so neither
  // size nor access to the source can cause the refusal.
  WriteFileBytes(dir.File("source.img"), std::vector<uint8_t>(1 << 20, 0xAB));
  ::chmod(dir.File("source.img").c_str(), 0644);
  const std::vector<uint8_t> before = ReadFileBytes(drive->Image());
  // --yes answers the question but gives no rights, and without a terminal there is nowhere to ask
  // for them.
  const Outcome run = RunVelkora(dir, {"copy", "--yes", dir.File("source.img"), drive->Path()}, std::nullopt,
                                 {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error opening Target: " + drive->Path() +
                         ": drives need root or the helper: run velkora on a terminal (pkexec asks there for the "
                         "rights to start velkora-helper), or as root\n");
  EXPECT_EQ(run.out.find("Locking device... "), std::string::npos) << run.out;
  EXPECT_EQ(ReadFileBytes(drive->Image()), before);
}

}  // namespace
}  // namespace velkora::testing
