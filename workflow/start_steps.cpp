#include "workflow/start_steps.h"

#include <array>

#include "copy/copy_job.h"
#include "image/image_kinds.h"
#include "workflow/product_texts.h"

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
Status Confirm(StartRun& run) {
  if (run.state.Target().IsFile) return {};
  std::string asked = run.endpoints.targetText;
  // Nobody may overwrite a drive with a stream without being told its size is not known.
  if (run.state.Source().IsFile && run.state.Source().FileSize == kUnknownSize) asked += "\n\n" + UnknownSizeNote();
  if (run.frontEnd.ConfirmOverwrite(asked) && !run.view.StopRequested()) return {};
  return Failure{0, "The overwrite was not confirmed"};
}

Status LockFailed(StartRun& run, const char* line, const Status& why) {
  run.log.AddLogLine(line);
  run.result.outcome = StartOutcome::LockFailed;
  return why;
}

// Both drives are reserved before either is unmounted: a second copier of
// either then fails before it has changed anything.
Status Lock(StartRun& run) {
  const TDeviceTable& source = run.state.Source();
  const TDeviceTable& target = run.state.Target();
  DriveServices& drives = run.drives;
  run.log.AddLogLine("Locking device... ");
  run.lock = std::make_unique<DriveLock>(drives);
  const auto onDrive = [&](const TDeviceTable& entry, const char* lockLine, auto step) -> Status {
    if (entry.IsFile) return {};
    if (Status done = (drives.*step)(entry.DeviceNumber, run.log); !done) return LockFailed(run, lockLine, done);
    return {};
  };
  for (auto step : {&DriveServices::ReserveDrive, &DriveServices::LockDiskVolumes}) {
    if (Status done = onDrive(source, kSourceLockLine, step); !done) return done;
    if (Status done = onDrive(target, kTargetLockLine, step); !done) return done;
  }
  return {};
}

Status Copy(StartRun& run) {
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
  run.result.targetHoldsData = job.targetHoldsData;
  run.result.outcome = StartOutcomeOf(job.outcome);
  run.result.unreadableSectors = job.unreadableSectors;
  run.result.unreadableBytes = job.unreadableBytes;
  run.frontEnd.CopyRunning(false);
  if (job.outcome == CopyOutcome::Completed) return {};
  return Failure{0, job.outcome == CopyOutcome::Cancelled ? "The copy was cancelled" : "The copy was terminated"};
}

// The result is not examined: loop devices without partition scanning decline.
Status RereadPartitionTable(StartRun& run) {
  if (run.lock && !run.state.Target().IsFile) run.drives.RereadPartitionTable(*run.endpoints.target);
  return {};
}

Status Release(StartRun& run) {
  if (run.lock) run.result.notMountedAgain = run.lock->Release(run.log);
  run.lock.reset();
  return {};
}

struct StartStep {
  Status (*run)(StartRun&);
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
    if (!step.run(run).Ok()) failed = true;
  }
  return run.result;
}

}  // namespace velkora
