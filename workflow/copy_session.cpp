#include "workflow/copy_session.h"

#include "common/device_text.h"
#include "common/product.h"
#include "copy/rescue_map.h"
#include "devices/drive_services.h"
#include "image/compressed_image.h"
#include "image/image_kinds.h"
#include "image/image_probe.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process_signals.h"
#include "workflow/endpoint_choice.h"
#include "workflow/image_kind_texts.h"
#include "workflow/map_pairing.h"
#include "workflow/opened_endpoints.h"
#include "workflow/opening_failure.h"
#include "workflow/product_texts.h"
#include "workflow/start_steps.h"

namespace velkora {
namespace {

// What is wrong with a path that would not open as a new image file.
std::string TargetRefusal(const std::string& path, int error) {
  if (error == platform::kErrorFileExists) {
    switch (platform::PathKindOf(path, platform::FollowLinks::No)) {
      case platform::PathKind::Directory: return path + " is a directory";
      case platform::PathKind::SymbolicLink: return path + " is a symbolic link";
      case platform::PathKind::BlockDevice:
        return path + " is a block device: drive targets are given by their drive path";
      default: break;
    }
  }
  return path + ": " + SystemMessageText(error);
}

// A target image file: a new file, or the null device for a discard target,
// which the job sends nothing: no file of that name is made, emptied or left
// behind.
platform::OpenResult OpenNewTargetFile(const TDeviceTable& entry) {
  if (entry.Kind == ImageKind::Discard)
    return platform::OpenFile(platform::kDiscardDevicePath, platform::Access::Write, platform::Creation::OpenExisting);
  // Read as well as written: a copy that is verified reads it back.
  return platform::OpenFile(entry.FilePath, platform::Access::ReadWrite, platform::Creation::CreateNew);
}

// The file the user agreed to replace, held open since it was named: START
// replaces it. Only that very file is taken; anything put under its name
// since is a name that exists, as it would be for a new file. A name that
// has gone free is made a new file.
platform::OpenResult TakeFileToReplace(const TDeviceTable& entry, std::unique_ptr<platform::FileHandle> agreed) {
  if (platform::PathStillNames(entry.FilePath, *agreed)) return platform::OpenResult{std::move(agreed), 0};
  if (platform::PathKindOf(entry.FilePath, platform::FollowLinks::No) == platform::PathKind::Missing)
    return OpenNewTargetFile(entry);
  return platform::OpenResult{nullptr, platform::kErrorFileExists};
}

void LogDriveTargetWarning(CopyLog& log) {
  log.AddLogLine(" * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS ");
  log.AddLogLine("ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! ");
  log.AddLogLine("");
}

OpenedTarget RefusedTarget(int code, const std::string& text) {
  OpenedTarget refused;
  refused.failure = Failure{code, "Error opening Target: " + text};
  return refused;
}

// A named file: new, or the one the user agreed to replace when that name
// still names it. A discard target leaves a named file alone.
OpenedTarget OpenTargetFile(const TDeviceTable& entry, std::unique_ptr<platform::FileHandle> agreed) {
  const platform::FileHandle* replaced = entry.Kind != ImageKind::Discard ? agreed.get() : nullptr;
  platform::OpenResult opened = replaced ? TakeFileToReplace(entry, std::move(agreed)) : OpenNewTargetFile(entry);
  OpenedTarget target;
  // A replaced file is taken over as it is: the name exists and is not ours yet.
  target.toReplace = replaced && opened.handle.get() == replaced;
  target.created = opened.handle && entry.Kind != ImageKind::Discard && !target.toReplace;
  // A new file's name must reach the medium as surely as its data will.
  const int syncError = target.created ? platform::SyncParentDirectory(entry.FilePath) : 0;
  if (!opened.handle || syncError != 0) {
    const int code = opened.handle ? syncError : opened.error;
    target.failure = TargetOpeningFailure(entry.FilePath, Failure{code, TargetRefusal(entry.FilePath, code)});
  }
  target.handle = std::move(opened.handle);
  return target;
}

// Standard output as the shell gave it, written from where it stands.
OpenedTarget OpenStandardOutput() {
  platform::OpenResult opened = platform::OpenStandardStream(1);
  if (!opened.handle)
    return opened.error == platform::kErrorStreamClosed
               ? OpenedTarget{nullptr, Failure{opened.error, kClosedStandardOutputText}}
               : RefusedTarget(opened.error, "standard output: " + SystemMessageText(opened.error));
  // An image is no text: a terminal would be flooded with it.
  if (opened.handle->Kind() == platform::EndpointKind::Terminal)
    return RefusedTarget(0, "standard output is a terminal: redirect it to a file or a pipe");
  OpenedTarget target;
  target.handle = std::move(opened.handle);
  return target;
}

}  // namespace

void WriteLogHead(CopyLog& log) {
  log.AddLogLine(" ");
  log.AddLogLine(std::string(kProductName) + " " + kProductVersion + "; " + kMakerWebAddress);
  log.AddLogLine(" ");
}

CopySession::CopySession() : CopySession(nullptr) {}

CopySession::CopySession(DrivesWithoutRoot withoutRoot) : CopySession(nullptr) { withoutRoot_ = withoutRoot; }

CopySession::CopySession(std::unique_ptr<DriveServices> drives, std::unique_ptr<platform::Clock> clock)
    : drives_(std::move(drives)), clock_(clock ? std::move(clock) : std::make_unique<platform::LocalWallClock>()) {}

CopySession::~CopySession() = default;

void CopySession::UseDriveServices(std::unique_ptr<DriveServices> drives) { drives_ = std::move(drives); }

// The machine's drives are looked at only when a front end asks for them.
// Without root, every step that needs it goes through the helper; no helper
// starts before a drive is opened.
DriveServices& CopySession::Drives() {
  if (!drives_) drives_ = MakeDriveServicesForThisProcess(withoutRoot_ == DrivesWithoutRoot::ThroughHelper);
  return *drives_;
}

Enumeration CopySession::ListSourceDrives() { return Drives().ListSourceDrives(state_); }

Enumeration CopySession::ListTargetDrives() { return Drives().ListTargetDrives(state_); }

Status CopySession::OpenSourceImage(const std::string& path) {
  Result<std::unique_ptr<platform::FileHandle>> placed = PlaceSourceImage(path, state_);
  if (!placed) return placed.Error();
  probedSource_ = std::move(placed.Value());
  return {};
}

Status CopySession::NameTargetImage(const std::string& path) {
  Result<std::unique_ptr<platform::FileHandle>> named = velkora::NameTargetImage(path, state_);
  if (!named) return named.Error();
  fileToReplace_ = std::move(named.Value());
  return {};
}

Status CopySession::ChooseByPath(const std::string& source, const std::string& target,
                                 const std::string& targetFormat) {
  if (Status chosen = ChooseSourceByPath(source); !chosen) return chosen;
  return ChooseTargetByPath(target, targetFormat);
}

Status CopySession::ChooseSourceByPath(const std::string& source) {
  if (source == kStandardStreamName) {
    Result<std::unique_ptr<platform::FileHandle>> input = ChooseStandardInput(state_);
    if (!input) return SourceOpeningFailure(source, input.Error());
    probedSource_ = std::move(input.Value());
    return {};
  }
  bool sourceChosen = false;
  if (IsBlockDevicePath(source)) {
    const Enumeration enumeration = ListSourceDrives();
    if (enumeration.fatalError != 0)
      return Failure{enumeration.fatalError, DeviceAccessErrorText(enumeration.fatalError)};
    sourceChosen = ChooseSourceDrive(source, state_);
  }
  if (!sourceChosen) {
    if (Status opened = OpenSourceImage(source); !opened)
      return SourceOpeningFailure(source, Failure{opened.Error().code, SourceRefusal(source, opened.Error())});
    SelectSource(state_.SourceCount);
  }
  return {};
}

Status CopySession::ChooseTargetByPath(const std::string& target, const std::string& targetFormat) {
  if (target == kStandardStreamName) return ChooseStandardOutputAs(targetFormat.empty() ? "raw" : targetFormat);
  // The command line refuses this as a usage error before it gets here.
  if (!targetFormat.empty()) return Failure{0, kFormatOnlyForStandardOutputText};
  if (IsBlockDevicePath(target)) {
    const Enumeration enumeration = ListTargetDrives();
    if (enumeration.fatalError != 0)
      return Failure{enumeration.fatalError, DeviceAccessErrorText(enumeration.fatalError)};
    const TargetDriveChoice choice = ChooseTargetDrive(target, state_);
    if (choice.refusal) return Failure{0, *choice.refusal};
    if (choice.chosen) return {};
  }
  // The image a map goes on with exists: it is taken as it stands.
  if (continued_ && platform::PathKindOf(target, platform::FollowLinks::No) == platform::PathKind::RegularFile) {
    ChooseTargetImage(target, state_);
    return {};
  }
  if (std::optional<Failure> refusal = TargetPathRefusal(target)) return TargetOpeningFailure(target, *refusal);
  ChooseTargetImage(target, state_);
  return {};
}

Status CopySession::ChooseStandardOutputAs(const std::string& format) {
  // The null device put there at the start keeps the log out of images; it
  // is no place that anyone gave the image.
  if (platform::StandardDescriptorWasClosed(1)) return Failure{platform::kErrorStreamClosed, kClosedStandardOutputText};
  const std::optional<ImageKind> kind = WritableKindNamed(format);
  if (!kind) return Failure{0, UnknownFormatText(format)};
  // A compressed image's header gives the size, which a stream shows only at
  // its end, and a pipe cannot take the header back.
  if (*kind == ImageKind::Compressed && state_.Source().IsFile && state_.Source().FileSize == kUnknownSize)
    return Failure{0,
                   "The size of this source shows only at its end: write its .imgc to a file, or use another format"};
  ChooseStandardOutput(*kind, state_);
  return {};
}

bool CopySession::IsTargetFormat(const std::string& word) { return WritableKindNamed(word).has_value(); }

Status CopySession::UseMapFile(const std::string& path) {
  continued_.reset();
  continuedTarget_.reset();
  const platform::PathKind kind = platform::PathKindOf(path, platform::FollowLinks::No);
  if (kind == platform::PathKind::Missing) return {};
  const std::string map = "The map file " + ShownPath(path);
  // The map is replaced by renaming over its name: only a file of its own
  // can be, never a link or a device.
  if (kind == platform::PathKind::SymbolicLink)
    return Failure{0, map + " is a symbolic link: give the path of the file itself"};
  if (kind != platform::PathKind::RegularFile) return Failure{0, map + " exists and is not a regular file"};
  Result<HeldMap> held = RescueMap::Hold(path);
  if (!held) {
    const int code = held.Error().code;
    if (code == platform::kErrorHeldElsewhere)
      return Failure{code, map + " is in use by another copy: one map goes with one copy at a time"};
    if (code == platform::kErrorLinkOnTheWay)
      return Failure{code, map + " is reached through a symbolic link: give the path of the file itself"};
    if (code != 0) return Failure{code, map + ": " + SystemMessageText(code)};
    return Failure{0, map + " exists and is not a map (" + held.Error().text + "): a new map needs a new file"};
  }
  continued_ = std::make_unique<HeldMap>(std::move(held.Value()));
  continuedMapPath_ = path;
  return {};
}

// The image file a map goes on with, as it stands: opened once, never
// through a link, and from then on known by its handle alone.
Status CopySession::OpenTargetToContinue(const std::string& map) {
  const std::string& path = state_.Target().FilePath;
  platform::OpenResult opened =
      platform::OpenFile(path, platform::Access::ReadWrite, platform::Creation::ExistingWithoutLinks);
  if (!opened.handle && opened.error == platform::kErrorLinkOnTheWay)
    return Failure{opened.error, map + " goes with " + ShownPath(path) +
                                     ", which is reached through a symbolic link: give the path of the file itself"};
  if (!opened.handle || opened.handle->Kind() != platform::EndpointKind::RegularFile)
    return Failure{opened.error,
                   map + " exists, but its target " + ShownPath(path) + " does not: a new copy needs a new map"};
  continuedTarget_ = std::move(opened.handle);
  return {};
}

Status CopySession::CheckPairToContinue() {
  if (!continued_) return {};
  const std::string map = "The map file " + ShownPath(continuedMapPath_);
  const TDeviceTable& source = state_.Source();
  const TDeviceTable& target = state_.Target();
  if (state_.SourcePlace() == EndpointPlace::Stream || source.Kind != ImageKind::Raw || BytesOf(source) <= 0)
    return Failure{0, map + " cannot be gone on with from this source: it is read only in sequence, from its start"};
  if (state_.TargetPlace() == EndpointPlace::Stream || target.Kind == ImageKind::Discard)
    return Failure{0, map + " cannot be gone on with onto this target: it keeps nothing to go on with"};
  if (target.Kind != ImageKind::Raw)
    return Failure{0, "A compressed target cannot be continued: " + ShownPath(target.FilePath) +
                          " is written in sequence. Copy to a raw image (.img) to rescue with a map"};
  int64_t targetLength = -1;
  if (target.IsFile) {
    if (Status opened = OpenTargetToContinue(map); !opened) return opened;
    targetLength = continuedTarget_->Size();
  }
  continued_->sourceNow = SourceIdentityForMap(source, probedSource_.get());
  if (const std::optional<std::string> refusal = MapPairingRefusal(
          continued_->plan, {source, target, continued_->sourceNow, targetLength}, ShownPath(continuedMapPath_)))
    return Failure{0, *refusal};
  return {};
}

Result<ImageDescription> CopySession::DescribeImageFile(const std::string& path) {
  Result<ProbedImage> probed = ProbeImage(path);
  if (!probed) return probed.Error();
  ImageDescription description{probed->entry, KindName(probed->entry.Kind), KindName(probed->nameKind), {}, 0, {}};
  if (probed->entry.Kind == ImageKind::Compressed) {
    const RecordWalk walk = WalkImageRecords(*probed->handle, probed->entry.FileSize);
    description.complete = walk.complete;
    description.bytes = walk.bytes;
    description.damagedAt = walk.damagedAt;
  }
  return description;
}

std::string CopySession::ShownPath(const std::string& path) { return platform::AbsoluteFormOf(path); }

Result<std::unique_ptr<platform::FileHandle>> CopySession::OpenSource() {
  const TDeviceTable& source = state_.Source();
  switch (state_.SourcePlace()) {
    case EndpointPlace::Drive: {
      Result<std::unique_ptr<platform::FileHandle>> opened = Drives().OpenDrive(source, platform::Access::Read);
      if (!opened) return SourceOpeningFailure(source.DevicePath, opened.Error());
      return std::move(opened.Value());
    }
    case EndpointPlace::File: {
      // The very file that was probed, whatever bears its name by now.
      if (probedSource_) return std::move(probedSource_);
      platform::OpenResult opened =
          platform::OpenFile(source.FilePath, platform::Access::Read, platform::Creation::OpenExisting);
      if (!opened.handle)
        return SourceOpeningFailure(source.FilePath, Failure{opened.error, SystemMessageText(opened.error)});
      return std::move(opened.handle);
    }
    case EndpointPlace::Stream:
      // Opened when it was chosen, its first bytes read to tell its kind and
      // held in the handle: it cannot be opened again from the start.
      if (probedSource_) return std::move(probedSource_);
      return Failure{0, "Error opening Source: standard input was read already"};
  }
  return Failure{0, "Error opening Source"};
}

OpenedTarget CopySession::OpenTarget() {
  // A drive chosen after a name leaves the named file alone.
  std::unique_ptr<platform::FileHandle> agreed = std::move(fileToReplace_);
  switch (state_.TargetPlace()) {
    case EndpointPlace::Drive: {
      // For reading until START has it locked, which opens it for writing.
      Result<std::unique_ptr<platform::FileHandle>> drive = Drives().OpenDrive(state_.Target(), platform::Access::Read);
      if (!drive) return OpenedTarget{nullptr, TargetOpeningFailure(state_.Target().DevicePath, drive.Error())};
      OpenedTarget target;
      target.handle = std::move(drive.Value());
      return target;
    }
    case EndpointPlace::File:
      if (continued_) {
        if (continuedTarget_) return OpenedTarget{std::move(continuedTarget_)};
        return RefusedTarget(0, state_.Target().FilePath + ": the pair was not checked before it was opened");
      }
      return OpenTargetFile(state_.Target(), std::move(agreed));
    case EndpointPlace::Stream: return OpenStandardOutput();
  }
  return RefusedTarget(0, "no target");
}

std::string CopySession::TargetLineText() const {
  switch (state_.TargetPlace()) {
    case EndpointPlace::Drive: return DeviceDescription(state_.TargetTable, state_.SelectedTarget);
    case EndpointPlace::File: return "[FILE] " + platform::AbsoluteFormOf(state_.Target().FilePath);
    case EndpointPlace::Stream: return "[FILE] standard output";
  }
  return {};
}

Status CopySession::Open(CopyLog& log) {
  WriteLogHead(log);
  auto endpoints = std::make_unique<OpenedEndpoints>();
  endpoints->sourceText = DeviceDescription(state_.SourceTable, state_.SelectedSource);
  Result<std::unique_ptr<platform::FileHandle>> source = OpenSource();
  if (!source) return source.Error();
  endpoints->source = std::move(source.Value());
  endpoints->sourceLengthAtOpen = endpoints->source->Size();

  endpoints->targetText = TargetLineText();
  OpenedTarget target = OpenTarget();
  if (state_.TargetPlace() == EndpointPlace::Drive) LogDriveTargetWarning(log);
  log.AddLogLine("Source: " + endpoints->sourceText);
  log.AddLogLine("Target: " + endpoints->targetText);
  // Copying an endpoint onto itself would destroy it while reading it: a
  // file, a drive or a stream over either, under whatever name or descriptor.
  if (!target.failure && AreSameEndpoint(endpoints->source->Identity(), target.handle->Identity()))
    target.failure = Failure{0, kTargetIsSourceText};
  if (target.failure) {
    if (target.created) platform::DeleteFileStillOpenAs(state_.Target().FilePath, *target.handle);
    return *target.failure;
  }
  endpoints->target = std::move(target.handle);
  endpoints->targetCreated = target.created;
  endpoints->targetToReplace = target.toReplace;
  endpoints_ = std::move(endpoints);
  return {};
}

bool CopySession::IsOpen() const { return endpoints_ != nullptr; }

const std::string& CopySession::SourceText() const { return endpoints_->sourceText; }

const std::string& CopySession::TargetText() const { return endpoints_->targetText; }

StartResult CopySession::Start(CopyView& view, CopyLog& log, CopyFrontEnd& frontEnd, const StartOptions& options) {
  StartRun run{state_, *endpoints_, Drives(), *clock_, view, log, frontEnd, options};
  run.continued = continued_.get();
  return RunStartSteps(run);
}

DriveOverview CopySession::TargetContents() { return Drives().DescribeContents(state_.Target()); }

int64_t CopySession::BytesThatWillNotFit() const {
  return velkora::BytesThatWillNotFit(BytesOf(state_.Source()), BytesOf(state_.Target()));
}

std::optional<SourceLengthChange> CopySession::ChangedSourceLength() const {
  const int64_t now = endpoints_->source->Size();
  if (now == endpoints_->sourceLengthAtOpen) return std::nullopt;
  return SourceLengthChange{endpoints_->sourceLengthAtOpen, now};
}

bool CopySession::Close() {
  probedSource_.reset();
  fileToReplace_.reset();
  if (!endpoints_) return false;
  bool kept = false;
  switch (state_.TargetPlace()) {
    case EndpointPlace::Drive: kept = true; break;
    case EndpointPlace::File: kept = KeepOrRemoveTargetFile(); break;
    // What went out is the reader's: nothing to keep or remove here.
    case EndpointPlace::Stream: kept = false; break;
  }
  endpoints_.reset();
  return kept;
}

bool CopySession::KeepOrRemoveTargetFile() {
  const std::string& path = state_.Target().FilePath;
  // A map's target was the user's before this run: it is kept whatever came.
  if (continued_) return platform::PathStillNames(path, *endpoints_->target);
  // A file whose name was removed under the copy is gone with our handle.
  if (!endpoints_->targetCreated || !platform::PathStillNames(path, *endpoints_->target)) return false;
  if (endpoints_->targetHoldsData) return true;
  return platform::DeleteFileStillOpenAs(path, *endpoints_->target) != 0;
}

}  // namespace velkora
