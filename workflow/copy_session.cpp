#include "workflow/copy_session.h"

#include "common/device_text.h"
#include "common/product.h"
#include "devices/drive_services.h"
#include "image/compressed_image.h"
#include "image/image_kinds.h"
#include "image/image_probe.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "workflow/endpoint_choice.h"
#include "workflow/image_kind_texts.h"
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

bool IsStandardStream(const TDeviceTable& entry) { return entry.IsFile && entry.FilePath == kStandardStreamName; }

// A target image file: a new file, standard output, or the null device for a
// discard target, which the job sends nothing: no file of that name is made,
// emptied or left behind.
platform::OpenResult OpenTargetFile(const TDeviceTable& entry) {
  if (IsStandardStream(entry)) return platform::OpenStandardStream(1);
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
    return OpenTargetFile(entry);
  return platform::OpenResult{nullptr, platform::kErrorFileExists};
}

void LogDriveTargetWarning(CopyLog& log) {
  log.AddLogLine(" * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS ");
  log.AddLogLine("ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! ");
  log.AddLogLine("");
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
  if (!targetFormat.empty()) return Failure{0, "--format is for a target of -: the name of a file gives its format"};
  if (IsBlockDevicePath(target)) {
    const Enumeration enumeration = ListTargetDrives();
    if (enumeration.fatalError != 0)
      return Failure{enumeration.fatalError, DeviceAccessErrorText(enumeration.fatalError)};
    const TargetDriveChoice choice = ChooseTargetDrive(target, state_);
    if (choice.refusal) return Failure{0, *choice.refusal};
    if (choice.chosen) return {};
  }
  if (std::optional<Failure> refusal = TargetPathRefusal(target)) return TargetOpeningFailure(target, *refusal);
  ChooseTargetImage(target, state_);
  return {};
}

Status CopySession::ChooseStandardOutputAs(const std::string& format) {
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

Status CopySession::CheckNewMapName(const std::string& path) {
  if (platform::PathKindOf(path, platform::FollowLinks::No) == platform::PathKind::Missing) return {};
  return Failure{0, "The map file " + ShownPath(path) + " exists: a map is always written to a new file"};
}

bool CopySession::TargetIsStandardOutput() const {
  return state_.SelectedTarget > 0 && state_.Target().IsFile && state_.Target().FilePath == kStandardStreamName;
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

Status CopySession::Open(CopyLog& log) {
  WriteLogHead(log);
  auto endpoints = std::make_unique<OpenedEndpoints>();
  const TDeviceTable& source = state_.Source();
  const TDeviceTable& target = state_.Target();

  endpoints->sourceText = DeviceDescription(state_.SourceTable, state_.SelectedSource);
  if (source.IsFile && probedSource_) {
    endpoints->source = std::move(probedSource_);
  } else if (!source.IsFile) {
    Result<std::unique_ptr<platform::FileHandle>> opened = Drives().OpenDrive(source, platform::Access::Read);
    if (!opened) return SourceOpeningFailure(source.DevicePath, opened.Error());
    endpoints->source = std::move(opened.Value());
  } else {
    platform::OpenResult opened =
        platform::OpenFile(EndpointPath(source), platform::Access::Read, platform::Creation::OpenExisting);
    if (!opened.handle)
      return SourceOpeningFailure(EndpointPath(source), Failure{opened.error, SystemMessageText(opened.error)});
    endpoints->source = std::move(opened.handle);
  }
  endpoints->sourceLengthAtOpen = endpoints->source->Size();

  endpoints->targetText = !target.IsFile             ? DeviceDescription(state_.TargetTable, state_.SelectedTarget)
                          : IsStandardStream(target) ? "[FILE] standard output"
                                                     : "[FILE] " + platform::AbsoluteFormOf(target.FilePath);
  platform::OpenResult opened;
  std::optional<Failure> failure;
  // A discard target or a drive chosen after a name leaves the named file alone.
  std::unique_ptr<platform::FileHandle> agreed = std::move(fileToReplace_);
  const platform::FileHandle* replaced = target.IsFile && target.Kind != ImageKind::Discard ? agreed.get() : nullptr;
  if (replaced) {
    opened = TakeFileToReplace(target, std::move(agreed));
  } else if (target.IsFile) {
    opened = OpenTargetFile(target);
  } else if (Result<std::unique_ptr<platform::FileHandle>> drive = Drives().OpenDrive(target, platform::Access::Read)) {
    // For reading until START has it locked, which opens it for writing.
    opened.handle = std::move(drive.Value());
  } else {
    failure = TargetOpeningFailure(target.DevicePath, drive.Error());
  }
  // A replaced file is taken over as it is: the name exists and is not ours yet.
  const bool toReplace = replaced && opened.handle.get() == replaced;
  const bool created =
      opened.handle && target.IsFile && target.Kind != ImageKind::Discard && !IsStandardStream(target) && !toReplace;
  // A new file's name must reach the medium as surely as its data will.
  const int syncError = created ? platform::SyncParentDirectory(target.FilePath) : 0;
  if (!target.IsFile) LogDriveTargetWarning(log);
  log.AddLogLine("Source: " + endpoints->sourceText);
  log.AddLogLine("Target: " + endpoints->targetText);
  if (!failure && (!opened.handle || syncError != 0)) {
    const int code = opened.handle ? syncError : opened.error;
    failure = TargetOpeningFailure(EndpointPath(target), Failure{code, TargetRefusal(EndpointPath(target), code)});
  } else if (opened.handle && opened.handle->Kind() == platform::EndpointKind::Terminal) {
    // An image is no text: a terminal would be flooded with it.
    failure = Failure{0, "Error opening Target: standard output is a terminal: redirect it to a file or a pipe"};
  }
  // Copying an endpoint onto itself would destroy it while reading it.
  if (!failure && AreSameEndpoint(endpoints->source->Identity(), opened.handle->Identity()))
    failure = Failure{0, kTargetIsSourceText};
  if (failure) {
    if (created) platform::DeleteFileStillOpenAs(target.FilePath, *opened.handle);
    return *failure;
  }
  endpoints->target = std::move(opened.handle);
  endpoints->targetCreated = created;
  endpoints->targetToReplace = toReplace;
  endpoints_ = std::move(endpoints);
  return {};
}

bool CopySession::IsOpen() const { return endpoints_ != nullptr; }

const std::string& CopySession::SourceText() const { return endpoints_->sourceText; }

const std::string& CopySession::TargetText() const { return endpoints_->targetText; }

StartResult CopySession::Start(CopyView& view, CopyLog& log, CopyFrontEnd& frontEnd, const StartOptions& options) {
  StartRun run{state_, *endpoints_, Drives(), *clock_, view, log, frontEnd, options};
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
  const bool isFile = state_.Target().IsFile;
  const std::string& path = state_.Target().FilePath;
  // A file whose name was removed under the copy is gone with our handle.
  const bool ours = isFile && endpoints_->targetCreated && platform::PathStillNames(path, *endpoints_->target);
  bool removed = false;
  if (ours && !endpoints_->targetHoldsData) removed = platform::DeleteFileStillOpenAs(path, *endpoints_->target) == 0;
  const bool kept = !isFile || (ours && !removed);
  endpoints_.reset();
  return kept;
}

}  // namespace velkora
