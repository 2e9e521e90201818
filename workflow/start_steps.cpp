#include "workflow/start_steps.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "copy/continued_target.h"
#include "copy/copy_job.h"
#include "copy/verification.h"
#include "image/image_kinds.h"
#include "platform/errors.h"
#include "workflow/map_pairing.h"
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

// A drive target is overwritten only on a yes, given to a question that
// shows what the drive holds now and what of the source will not fit (or
// that the source's size is not known). A stop asked for while the question
// was open is a no, whatever the answer.
Status Confirm(StartRun& run) {
  const TDeviceTable& target = run.state.Target();
  if (target.IsFile) return {};
  const std::string asked =
      OverwriteTargetText({run.endpoints.targetText, target.DevicePath, run.drives.DescribeContents(target),
                           BytesOf(run.state.Source()), BytesOf(target)});
  if (run.frontEnd.ConfirmOverwrite(asked) && !run.view.StopRequested()) return {};
  return Failure{0, "The overwrite was not confirmed"};
}

Status LockFailed(StartRun& run, const std::string& line, const Status& why) {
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

// A drive target is opened for writing only once it is locked (a helper
// hands out nothing else); until then the session holds it for reading. The
// drive services open only the medium that was listed, so the same drive
// comes back.
Status OpenTargetForWriting(StartRun& run) {
  const TDeviceTable& target = run.state.Target();
  if (target.IsFile) return {};
  Result<std::unique_ptr<platform::FileHandle>> opened = run.drives.OpenDrive(target, platform::Access::ReadWrite);
  if (opened && opened.Value()->Identity() == run.endpoints.target->Identity()) {
    run.endpoints.target = std::move(opened.Value());
    return {};
  }
  const Failure why = opened ? Failure{ENODEV, target.DevicePath + ": no longer the drive opened"} : opened.Error();
  return LockFailed(run, "Error opening Target: " + why.text, why);
}

// Writing begins to replace what the drive held: from the first write on
// (one that fails may still have changed sectors) its file systems are not
// mounted again.
class OverwriteNotice final : public ForwardingSink {
 public:
  OverwriteNotice(BlockSink& inner, std::function<void()> firstWrite)
      : ForwardingSink(inner), firstWrite_(std::move(firstWrite)) {}
  std::optional<SinkFailure> Write(int64_t offset, std::span<const uint8_t> block,
                                   std::span<uint8_t> scratch) override {
    if (firstWrite_) std::exchange(firstWrite_, nullptr)();
    return inner_.Write(offset, block, scratch);
  }

 private:
  std::function<void()> firstWrite_;
};

void LogWhereTheMapStands(StartRun& run) {
  const RescuePlan& plan = run.map->Plan();
  const int64_t toRead = plan.BytesWith(kNotTried) + plan.BytesWith(kNotTrimmed) + plan.BytesWith(kNotScraped);
  run.log.AddLogLine("Continuing from the map file " + CopySession::ShownPath(run.options.mapPath) + ": " +
                     FormatThousands(plan.BytesWith(kFinished)) + " bytes copied, " +
                     FormatThousands(plan.BytesWith(kBadSector)) + " bytes unreadable, " + FormatThousands(toRead) +
                     " bytes to read");
}

// What the map calls unreadable, as the result tells it.
void TakeBadAreas(StartRun& run) {
  const int64_t sector = std::max<int64_t>(run.state.Source().IdentifyData.SectorSize, 1);
  run.result.unreadableBytes = 0;
  run.result.unreadableSectors = 0;
  constexpr size_t kAreasKept = 100;
  for (const PlanArea& area : run.map->Plan().AreasWith("-")) {
    if (run.result.badAreas.size() < kAreasKept) run.result.badAreas.push_back({area.position, area.size});
    ++run.result.badAreaCount;
    run.result.unreadableBytes += area.size;
    run.result.unreadableSectors += (area.size + sector - 1) / sector;
  }
}

// A map read back is believed only as far as the target reaches: what it
// calls done past the target's end (an image cut short since) is read again.
void ReopenWhatTheTargetLacks(StartRun& run, RescuePlan& plan) {
  const int64_t length = run.endpoints.target->Size();
  if (length < 0) return;
  const int64_t reopened = ReopenPastTheTargetsEnd(plan, length);
  if (reopened == 0) return;
  run.log.AddLogLine("The target holds " + FormatThousands(length) + " bytes: " + FormatThousands(reopened) +
                     " bytes that the map calls done lie past its end and are read again");
}

std::string MapCreationText(const Failure& why) {
  if (why.code == platform::kErrorLinkOnTheWay) return "a symbolic link stands on its path";
  return why.text;
}

// The map is made before any drive is touched: a map that cannot be kept
// must not be found missing after a long copy.
Status MakeMap(StartRun& run) {
  if (run.options.mapPath.empty()) return {};
  const TDeviceTable& source = run.state.Source();
  const int64_t size = BytesOf(source);
  RescuePlan plan = run.continued ? std::move(run.continued->plan) : RescuePlan::Fresh(size);
  // A source whose size shows only at its end cannot be gone on with: its
  // map names no pair.
  if (size > 0) {
    plan.sourceIdentity =
        run.continued ? run.continued->sourceNow : SourceIdentityForMap(source, run.endpoints.source.get());
    plan.targetIdentity = TargetIdentityForMap(source, run.state.Target(), run.state.TargetPlace());
  }
  if (run.continued) {
    ReopenWhatTheTargetLacks(run, plan);
    run.map = RescueMap::Continue({std::move(run.continued->file), std::move(plan)}, run.clock);
    LogWhereTheMapStands(run);
    return {};
  }
  Result<std::unique_ptr<RescueMap>> map = RescueMap::Create(run.options.mapPath, std::move(plan), run.clock);
  if (map) {
    run.map = std::move(map.Value());
    return {};
  }
  run.log.AddLogLine("Error creating map file " + EscapeControlCharacters(run.options.mapPath) + ": " +
                     MapCreationText(map.Error()));
  run.result.outcome = StartOutcome::Terminated;
  return map.Error();
}

// A file the user agreed to replace stays as it was until the copy starts:
// quitting before START keeps it. Now it is emptied, made private like a new
// image, and is the copy's own (removed again should it get nothing).
Status ReplaceAgreedFile(StartRun& run) {
  if (!run.endpoints.targetToReplace) return {};
  platform::FileHandle& file = *run.endpoints.target;
  if (!file.Truncate(0)) {
    run.log.AddLogLine("Error replacing " + CopySession::ShownPath(run.state.Target().FilePath) + ": " +
                       SystemMessageText(file.LastError()));
    run.result.outcome = StartOutcome::Terminated;
    return Failure{file.LastError(), "The file to replace could not be emptied"};
  }
  (void)platform::MakeOwnerOnly(file);  // another owner's file keeps its mode
  run.endpoints.targetToReplace = false;
  run.endpoints.targetCreated = true;
  return {};
}

// An image file made (or replaced) for the copy whose name, or folder, was
// removed while it was written is gone once closed: neither a complete copy
// nor a verified one. Drives, standard output and discard targets have no
// such name.
Status TargetKept(const StartRun& run) {
  if (!run.endpoints.targetCreated || platform::PathStillNames(run.state.Target().FilePath, *run.endpoints.target))
    return {};
  return Failure{0, "The target file " + CopySession::ShownPath(run.state.Target().FilePath) +
                        " was removed during the copy: nothing was kept"};
}

// Only what can be read again is verified: a drive, or an image file that
// keeps what it is sent (a discard target keeps nothing). What went out on
// standard output is the reader's, even when the shell sent it to a file.
bool TargetCanBeReadBack(const StartRun& run) {
  switch (run.state.TargetPlace()) {
    case EndpointPlace::Drive: return true;
    case EndpointPlace::File: return run.state.Target().Kind != ImageKind::Discard;
    case EndpointPlace::Stream: return false;
  }
  return false;
}

Status Copy(StartRun& run) {
  const TDeviceTable& source = run.state.Source();
  const TDeviceTable& target = run.state.Target();
  run.frontEnd.CopyRunning(true);
  run.log.AddLogLine("Copying... ");
  CopyJobContext context{run.view, run.log, run.clock};
  if (!source.IsFile) context.sourcePresent = [&run, &source] { return run.drives.IsDrivePresent(source); };
  if (const std::optional<PublishedDigest>& published = run.options.sourceDigest; published) {
    if (published->unusable.empty()) {
      run.sourceRead = std::make_unique<DigestingSource>(*run.endpoints.source);
    } else {
      run.log.AddLogLine(published->unusable);
    }
  }
  platform::BlockIo& sourceIo =
      run.sourceRead ? static_cast<platform::BlockIo&>(*run.sourceRead) : *run.endpoints.source;
  const std::unique_ptr<BlockSource> reader = OpenBlockSource(source, sourceIo);
  // A target gone on with is written in place, as it stands.
  const std::unique_ptr<BlockSink> writer =
      run.continued ? ContinueRawTarget(*run.endpoints.target) : OpenBlockSink(target, *run.endpoints.target);
  context.areas = run.map.get();
  context.retries = run.options.retries;
  // Hashing for the verification takes the blocks in order: a copy that is
  // verified keeps its walk in order; one that goes on from a map records
  // each area it writes, wherever it lies.
  const bool verifyAreas = run.continued && run.options.verify && TargetCanBeReadBack(run);
  context.targetInPlace = (!run.options.verify || verifyAreas) &&
                          (run.state.TargetPlace() == EndpointPlace::Drive ||
                           (run.state.TargetPlace() == EndpointPlace::File && target.Kind == ImageKind::Raw));
  context.targetKept = [&run] { return TargetKept(run); };
  // What is to be verified is hashed on its way to the target.
  std::optional<HashingSink> hashing;
  std::optional<RecordingSink> recording;
  if (verifyAreas) {
    run.writtenAreas = std::make_unique<WrittenAreas>(*run.endpoints.target);
    recording.emplace(*writer, *run.writtenAreas);
  } else if (run.options.verify && TargetCanBeReadBack(run)) {
    run.written = std::make_unique<StreamFingerprint>();
    hashing.emplace(*writer, *run.written);
  }
  BlockSink& hashed = hashing     ? static_cast<BlockSink&>(*hashing)
                      : recording ? static_cast<BlockSink&>(*recording)
                                  : *writer;
  std::optional<OverwriteNotice> notice;
  if (!target.IsFile) notice.emplace(hashed, [&run, &target] { run.drives.MarkOverwritten(target.DeviceNumber); });
  BlockSink& sink = notice ? static_cast<BlockSink&>(*notice) : hashed;
  const CopyJobResult job = RunCopyJob({*reader, sink, source, target}, context);
  run.endpoints.targetHoldsData = job.targetHoldsData;
  run.result.targetHoldsData = job.targetHoldsData;
  run.result.outcome = StartOutcomeOf(job.outcome);
  run.result.unreadableSectors = job.unreadableSectors;
  run.result.unreadableBytes = job.unreadableBytes;
  if (run.map) {
    run.result.mapLost = run.map->Lost();
    TakeBadAreas(run);
  }
  run.frontEnd.CopyRunning(false);
  if (job.outcome == CopyOutcome::Completed) return {};
  return Failure{0, job.outcome == CopyOutcome::Cancelled ? "The copy was cancelled" : "The copy was terminated"};
}

// After a whole copy, the source's own bytes (read on to its end, past what
// a container's reader needed) against the digest its publisher gives. The
// target is written by then: a mismatch says so, and START goes on to verify
// what was written.
Status CheckSourceDigest(StartRun& run) {
  if (!run.sourceRead) return {};
  const PublishedDigest& published = *run.options.sourceDigest;
  const std::string from = published.from == "given" ? "the digest given" : published.from;
  const std::string as = published.from == "given" ? "as given" : "as in " + published.from;
  if (!run.sourceRead->ReadToTheEnd([&run] { return run.view.StopRequested(); })) {
    run.log.AddLogLine("Source not checked against " + from + ": it could not be read to its end");
    return {};
  }
  const std::string read = HexOf(run.sourceRead->Digest());
  const std::string expected = HexOf(published.digest);
  if (read == expected) {
    run.log.AddLogLine("Source checked: SHA-256 " + read + ", " + as);
    return {};
  }
  run.result.sourceNotAsPublished = true;
  run.log.AddLogLine("Source checksum mismatch: SHA-256 " + read + " read, " + expected + " expected (" + from +
                     "); the target has been written with the source as read");
  return {};
}

// The target as a source of its own kind: a drive or raw file as it is, an
// image file through the reader of what was written into it.
Result<TDeviceTable> TargetAsSource(StartRun& run) {
  const TDeviceTable& target = run.state.Target();
  if (!target.IsFile) return target;
  platform::FileHandle& file = *run.endpoints.target;
  if (file.SeekAbsolute(0) != 0) return Failure{file.LastError(), ErrorText(file.LastError())};
  return DescribeImage(target.Kind, file, target.FilePath);
}

// A copy that went on from a map: the areas this run wrote, read back.
VerifyOutcome ReadBackWrittenAreas(StartRun& run) {
  run.endpoints.target->DropCachedPages();
  switch (VerifyWrittenAreas(*run.endpoints.target, *run.writtenAreas, run.log,
                             [&run] { return run.view.StopRequested(); })) {
    case AreasCheck::Verified: break;
    case AreasCheck::Failed: return VerifyOutcome::Failed;
    case AreasCheck::Cancelled: run.view.ClearStopRequest(); return VerifyOutcome::Cancelled;
  }
  if (const Status kept = TargetKept(run); !kept) {
    run.log.AddLogLine(kept.Error().text);
    return VerifyOutcome::Failed;
  }
  return VerifyOutcome::Verified;
}

VerifyOutcome ReadBack(StartRun& run) {
  if (run.writtenAreas) return ReadBackWrittenAreas(run);
  run.endpoints.target->DropCachedPages();
  const Result<TDeviceTable> entry = TargetAsSource(run);
  if (!entry) {
    run.log.AddLogLine(entry.Error().text);
    run.log.AddLogLine("Verify failed at offset 0");
    return VerifyOutcome::Failed;
  }
  const std::unique_ptr<BlockSource> reader = OpenBlockSource(entry.Value(), *run.endpoints.target);
  const int64_t sectorSize = entry.Value().IdentifyData.SectorSize;
  ReadBackContext context{run.view, run.log, run.clock, sectorSize > 0 ? sectorSize : 512,
                          [&run] { return TargetKept(run); }};
  switch (VerifyByReadingBack(*reader, *run.written, context)) {
    case ReadBackOutcome::Verified: return VerifyOutcome::Verified;
    case ReadBackOutcome::Failed: return VerifyOutcome::Failed;
    case ReadBackOutcome::Cancelled: return VerifyOutcome::Cancelled;
    case ReadBackOutcome::TargetLost:
      // The copy that looked complete kept nothing after all.
      run.result.outcome = StartOutcome::Terminated;
      run.result.targetHoldsData = run.endpoints.targetHoldsData = false;
      return VerifyOutcome::Failed;
  }
  return VerifyOutcome::Failed;
}

// After a whole copy, the target is read back and compared with what was
// written.
Status Verify(StartRun& run) {
  if (!run.options.verify) return {};
  if (!run.written && !run.writtenAreas) {
    run.log.AddLogLine("Nothing to verify: the target keeps nothing to read back");
    run.result.verification = VerifyOutcome::NothingKept;
    return {};
  }
  run.frontEnd.CopyRunning(true);
  run.log.AddLogLine("Verifying... ");
  run.result.verification = ReadBack(run);
  run.frontEnd.CopyRunning(false);
  if (run.result.verification == VerifyOutcome::Verified) return {};
  return Failure{0, "The copy was not verified"};
}

// A drive that still shows its old partitions is no failure of the copy, but
// the log says so.
Status RereadPartitionTable(StartRun& run) {
  if (!run.lock || run.state.Target().IsFile) return {};
  if (const Status reread = run.drives.RereadPartitionTable(*run.endpoints.target); !reread)
    run.log.AddLogLine(reread.Error().text);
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

constexpr std::array<StartStep, 10> kStartSteps = {{
    {Confirm, false},
    {MakeMap, false},
    {Lock, false},
    {OpenTargetForWriting, false},
    {ReplaceAgreedFile, false},
    {Copy, false},
    {CheckSourceDigest, false},
    {Verify, false},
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
