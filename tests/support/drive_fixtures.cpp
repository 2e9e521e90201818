#include "drive_fixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velkora::testing {
namespace {

bool Run(const std::vector<std::string>& argv, std::string* error) {
  const CommandResult result = RunCommand(argv);
  if (!result.Ok() && error) *error = argv[0] + ": " + result.output;
  return result.Ok();
}

bool WaitForNode(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

bool AddPartitions(const std::string& drivePath, std::string* error) {
  if (!Run({"partx", "-a", drivePath}, error)) return false;
  if (WaitForNode(drivePath + "p1")) return true;
  if (error) *error = "no node for " + drivePath + "p1";
  return false;
}

std::optional<PartitionedDrive> PartitionedDrive::Create(uint64_t sizeBytes, uint64_t partitionBytes,
                                                         const std::string& label,
                                                         const std::vector<std::string>& files, std::string* error) {
  PartitionedDrive drive;
  WriteFileBytes(drive.Image(), {});
  std::filesystem::resize_file(drive.Image(), sizeBytes);
  std::ofstream(drive.dir_.File("layout")) << "label: dos\nstart=2048, size=" << partitionBytes / 512 << ", type=83\n";
  if (!Run({"sh", "-c", "sfdisk -q '" + drive.Image() + "' < '" + drive.dir_.File("layout") + "'"}, error))
    return std::nullopt;
  drive.loop_ = LoopDevice::Attach(drive.Image(), {}, error);
  if (!drive.loop_ || !AddPartitions(drive.Path(), error)) return std::nullopt;
  if (!Run({"mkfs.ext4", "-q", "-F", "-L", label, "-O", "^has_journal", "-E", "lazy_itable_init=0,nodiscard",
            drive.Partition()},
           error))
    return std::nullopt;
  drive.mountPoint_ = drive.dir_.File("mnt");
  std::filesystem::create_directory(drive.mountPoint_);
  if (!drive.Mount("", error)) return std::nullopt;
  for (const std::string& name : files) std::ofstream(drive.mountPoint_ + "/" + name) << "contents of " << name << "\n";
  drive.Unmount();
  return drive;
}

PartitionedDrive::~PartitionedDrive() {
  if (loop_) Unmount();
}

bool PartitionedDrive::Mount(const std::string& options, std::string* error) {
  std::vector<std::string> argv = {"mount", "-t", "ext4"};
  if (!options.empty()) argv.insert(argv.end(), {"-o", options});
  argv.insert(argv.end(), {Partition(), mountPoint_});
  return Run(argv, error);
}

void PartitionedDrive::Unmount() { UnmountWithRetry(mountPoint_); }

std::vector<std::pair<std::string, std::string>> FilesIn(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    files.emplace_back(entry.path().filename(), text.str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace velkora::testing
