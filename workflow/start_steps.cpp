#include "workflow/start_steps.h"

#include <array>

#include "copy/copy_job.h"
#include "image/image_kinds.h"

namespace velkora {
namespace {

constexpr char kSourceLockLine[] =
    "Unable to lock source device. Make sure you do not have open files on this device and try again.";
constexpr char kTargetLockLine[] =
    "Unable to lock target device. Make sure you do not have open files on this device and try again. ";

StartOutcome StartOutcomeOf(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::Completed: return StartOutcome::Completed;
    case CopyOutcome::Cancelled: return StartOutcome::Cancelled;
    case CopyOutcome::Terminated: return StartOutcome::Terminated;
  }
  return StartOutcome::Terminated;
}

// A drive target is overwritten only on a yes. A stop asked for while the
// question was open is a no, whatever the answer.
bool Confirm(StartRun& run) {
  if (run.state.Target().IsFile) return true;
  return run.frontEnd.ConfirmOverwrite(run.endpoints.targetText) && !run.view.StopRequested();
}

bool LockFailed(StartRun& run, const char* line) {
  run.log.AddLogLine(line);
  run.result.outcome = StartOutcome::LockFailed;
  return false;
}

// Both drives are reserved before either is unmounted: a second copier of
// either then fails before it has changed anything.
bool Lock(StartRun& run) {
  const TDeviceTable& source = run.state.Source();
  const TDeviceTable& target = run.state.Target();
  run.log.AddLogLine("Locking device... ");
  run.lock = std::make_unique<DriveLock>(run.drives);
  if (!source.IsFile && !run.drives.ReserveDrive(source.DeviceNumber, run.log)) return LockFailed(run, kSourceLockLine);
  if (!target.IsFile && !run.drives.ReserveDrive(target.DeviceNumber, run.log)) return LockFailed(run, kTargetLockLine);
  if (!source.IsFile && !run.drives.LockDiskVolumes(source.DeviceNumber, run.log))
    return LockFailed(run, kSourceLockLine);
  if (!target.IsFile && !run.drives.LockDiskVolumes(target.DeviceNumber, run.log))
    return LockFailed(run, kTargetLockLine);
  return true;
}

bool Copy(StartRun& run) {
  const TDeviceTable& source = run.state.Source();
  const TDeviceTable& target = run.state.Target();
  run.frontEnd.CopyRunning(true);
  run.log.AddLogLine("Copying... ");
  CopyJobContext context{run.view, run.log, run.clock};
  if (!source.IsFile) context.sourcePresent = [&run, &source] { return run.drives.IsDrivePresent(source); };
  const std::unique_ptr<BlockSource> reader = OpenBlockSource(source, *run.endpoints.source);
  const std::unique_ptr<BlockSink> writer = OpenBlockSink(target, *run.endpoints.target);
  const CopyJobResult job = RunCopyJob({*reader, *writer, source, target}, context);
  run.endpoints.targetHoldsData = job.targetHoldsData;
  run.result.outcome = StartOutcomeOf(job.outcome);
  run.result.unreadableSectors = job.unreadableSectors;
  run.result.unreadableBytes = job.unreadableBytes;
  run.frontEnd.CopyRunning(false);
  return job.outcome == CopyOutcome::Completed;
}

// The result is not examined: loop devices without partition scanning decline.
bool RereadPartitionTable(StartRun& run) {
  if (run.lock && !run.state.Target().IsFile) run.drives.RereadPartitionTable(*run.endpoints.target);
  return true;
}

bool Release(StartRun& run) {
  if (run.lock) run.result.notMountedAgain = run.lock->Release(run.log);
  run.lock.reset();
  return true;
}

struct StartStep {
  bool (*run)(StartRun&);
  bool evenAfterAFailure;  // runs once the drives were touched, whatever came before
};

constexpr std::array<StartStep, 5> kStartSteps = {{
    {Confirm, false},
    {Lock, false},
    {Copy, false},
    {RereadPartitionTable, true},
    {Release, true},
}};

}  // namespace

DriveLock::~DriveLock() {
  if (released_) return;
  struct Quiet final : LogSink {
    void AppendLogLine(const std::string&) override {}
  } quiet;
  CopyLog log(quiet);
  Release(log);
}

std::vector<std::string> DriveLock::Release(CopyLog& log) {
  if (released_) return {};
  released_ = true;
  return drives_.ReleaseLockedVolumes(log);
}

StartResult RunStartSteps(StartRun& run) {
  bool failed = false;
  for (const StartStep& step : kStartSteps) {
    if (failed && !step.evenAfterAFailure) continue;
    if (!step.run(run)) failed = true;
  }
  return run.result;
}

}  // namespace velkora
