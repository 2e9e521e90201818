#pragma once
// The map of a copy's areas in GNU ddrescue's mapfile format: what was read
// ("+"), what could not be ("-", written to the target as zeros), what the
// copy has not reached ("?") and, in a map that ddrescue left, what it had
// yet to trim ("*") or scrape ("/"). ddrescue can go on from it, and so can
// we. The file is held by one copy at a time, replaced whole (written beside,
// renamed over) about once a second, less often when it is large, and only
// once the target holds what it calls read: whatever stops the copy, the map
// on disk tells the truth.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "copy/copy_job.h"
#include "copy/rescue_plan.h"
#include "platform/clock.h"
#include "platform/held_file.h"

namespace velkora {

// A map file that exists, held for this process alone, with the plan it holds.
struct HeldMap {
  std::unique_ptr<platform::HeldFile> file;
  RescuePlan plan;
  // The source as the pairing named it: an image's ends are read once a run.
  std::string sourceNow;
};

class RescueMap final : public AreaRecorder {
 public:
  // Makes the map as a new file: an existing file of that name is refused
  // and left as it is, and one that could not be written (a full disk) is
  // removed again.
  static Result<std::unique_ptr<RescueMap>> Create(const std::string& path, RescuePlan plan, platform::Clock& clock);
  // Holds an existing map file and reads it. Refused when another copy holds
  // it, when a link stands on its path, and when it is no map; the failure's
  // code is the system's (platform::kErrorHeldElsewhere, kErrorLinkOnTheWay),
  // 0 for a file that is no map, whose text says what is wrong with it.
  static Result<HeldMap> Hold(const std::string& path);
  // Goes on with a held map, whose plan may have been adjusted since.
  static std::unique_ptr<RescueMap> Continue(HeldMap held, platform::Clock& clock);

  const RescuePlan& Plan() const override { return plan_; }
  void Settle(int64_t offset, int64_t length, char status) override;
  void Reach(const PlanPosition& position) override { plan_.position = position; }
  bool DueForSaving() const override;
  void Save(bool finished) override;
  // Whether a write of the map failed (the map on disk is then out of date).
  bool Lost() const { return lost_; }

 private:
  RescueMap(std::unique_ptr<platform::HeldFile> file, RescuePlan plan, platform::Clock& clock)
      : file_(std::move(file)), plan_(std::move(plan)), clock_(clock) {}
  std::string Text() const;
  void Write();

  // A map is rewritten at most once a second, and spends at most a tenth of
  // the copy's time being written: a map of millions of areas takes a while.
  static constexpr int64_t kRewriteEveryMs = 1000;
  static constexpr int64_t kWritingShare = 10;

  std::unique_ptr<platform::HeldFile> file_;
  RescuePlan plan_;
  platform::Clock& clock_;
  int64_t lastWrite_ = 0;
  int64_t rewriteEveryMs_ = kRewriteEveryMs;
  bool lost_ = false;
};

}  // namespace velkora
