#pragma once
// The map of a copy's areas in GNU ddrescue's mapfile format: what was read
// ("+"), what could not be ("-", written to the target as zeros), what the
// copy has not reached ("?") and, in a map that ddrescue left, what it had
// yet to trim ("*") or scrape ("/"). ddrescue can go on from it, and so can
// we. The file is replaced whole (written beside, renamed over), never more
// often than once a second, and only once the target holds what it calls
// read: whatever stops the copy, the map on disk tells the truth.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "copy/copy_job.h"
#include "copy/rescue_plan.h"
#include "platform/clock.h"

namespace velkora {

class RescueMap final : public AreaRecorder {
 public:
  // Makes the map as a new file: an existing file of that name is refused
  // and left as it is, and one that could not be written (a full disk) is
  // removed again.
  static Result<std::unique_ptr<RescueMap>> Create(const std::string& path, RescuePlan plan, platform::Clock& clock);
  // Goes on with the map read from that file; it is replaced as the copy goes.
  static std::unique_ptr<RescueMap> Continue(const std::string& path, RescuePlan plan, platform::Clock& clock);
  // Reads a map file: its plan, or why it is none.
  static Result<RescuePlan> Read(const std::string& path);

  const RescuePlan& Plan() const override { return plan_; }
  void Settle(int64_t offset, int64_t length, char status) override;
  void Reach(const PlanPosition& position) override { plan_.position = position; }
  bool DueForSaving() const override;
  void Save(bool finished) override;
  // Whether a write of the map failed (the map on disk is then out of date).
  bool Lost() const { return lost_; }

 private:
  RescueMap(std::string path, RescuePlan plan, platform::Clock& clock)
      : path_(std::move(path)), plan_(std::move(plan)), clock_(clock) {}
  std::string Text() const;
  void Write();

  static constexpr int64_t kRewriteEveryMs = 1000;

  std::string path_;
  RescuePlan plan_;
  platform::Clock& clock_;
  int64_t lastWrite_ = 0;
  bool lost_ = false;
};

}  // namespace velkora
