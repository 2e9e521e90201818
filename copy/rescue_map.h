#pragma once
// The map of a copy's areas in GNU ddrescue's mapfile format: what was read
// ("+"), what could not be ("-", written to the target as zeros) and what
// the copy has not reached ("?"). ddrescue can retry just the bad areas from
// it, and other rescue tools read it. The file is replaced whole at most
// once a second and at the end, so a reader never sees half a map.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "copy/copy_job.h"
#include "platform/clock.h"

namespace velkora {

class RescueMap final : public AreaRecorder {
 public:
  // Makes the map as a new file: an existing file of that name is refused
  // and left as it is, and one that could not be written (a full disk) is
  // removed again. `sourceSize` is -1 while it is not known.
  static Result<std::unique_ptr<RescueMap>> Create(const std::string& path, int64_t sourceSize, platform::Clock& clock);

  void Settle(int64_t offset, int64_t length, bool readable) override;
  // Writes the map as the copy left it; `finished` when the copy is whole.
  void Finish(bool finished);
  // Whether a write of the map failed (the map on disk is then out of date).
  bool Lost() const { return lost_; }

 private:
  struct Area {
    int64_t position;
    int64_t size;
    char status;
  };

  RescueMap(std::string path, int64_t sourceSize, platform::Clock& clock)
      : path_(std::move(path)), sourceSize_(sourceSize), clock_(clock) {}
  // The map's text, as it would be written now.
  std::string Text(bool finished) const;
  void Write(bool finished);
  int64_t Settled() const { return areas_.empty() ? 0 : areas_.back().position + areas_.back().size; }

  static constexpr int64_t kRewriteEveryMs = 1000;

  std::string path_;
  int64_t sourceSize_;
  platform::Clock& clock_;
  std::vector<Area> areas_;
  int64_t lastWrite_ = 0;
  bool lost_ = false;
};

}  // namespace velkora
