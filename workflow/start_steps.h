#pragma once
// START as a list of steps run in order. Each step reads and writes one
// StartRun; a step that fails ends the list, except for the steps that must
// run once the drives were touched (re-reading the partition table and
// releasing the drives). A new step is one function and one line of the list.
#include <memory>

#include "common/copy_log.h"
#include "common/copy_view.h"
#include "common/endpoint_table.h"
#include "copy/rescue_map.h"
#include "copy/source_digest.h"
#include "copy/stream_fingerprint.h"
#include "copy/written_areas.h"
#include "devices/drive_services.h"
#include "platform/clock.h"
#include "workflow/copy_session.h"
#include "workflow/opened_endpoints.h"

namespace velkora {

// The drives of a copy, reserved and locked from the lock step on. Whatever
// way START ends, an exception included, they are released again.
class DriveLock {
 public:
  explicit DriveLock(DriveServices& drives) : drives_(drives) {}
  ~DriveLock();
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;

  // Releases the drives once: each file system that could not be mounted
  // again, as the drive services word it.
  std::vector<std::string> Release(CopyLog& log);

 private:
  DriveServices& drives_;
  bool released_ = false;
};

struct StartRun {
  const EndpointState& state;
  OpenedEndpoints& endpoints;
  DriveServices& drives;
  platform::Clock& clock;
  CopyView& view;
  CopyLog& log;
  CopyFrontEnd& frontEnd;
  const StartOptions& options;
  StartResult result = {};
  std::unique_ptr<DriveLock> lock = nullptr;  // from the lock step to the release step
  std::unique_ptr<RescueMap> map = nullptr;   // when one was asked for
  HeldMap* continued = nullptr;               // the map held, when the copy goes on from it
  // What was written, when it is to be verified.
  std::unique_ptr<StreamFingerprint> written = nullptr;
  // What this run wrote, area by area, when a copy that goes on from a map
  // is to be verified.
  std::unique_ptr<WrittenAreas> writtenAreas = nullptr;
  // The source as read, hashed, when its digest is to be checked.
  std::unique_ptr<DigestingSource> sourceRead = nullptr;
};

// Runs the steps of START in order.
StartResult RunStartSteps(StartRun& run);

}  // namespace velkora
