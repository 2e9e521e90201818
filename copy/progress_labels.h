#pragma once
// The progress bar and labels a job keeps up to date: the percentage, the
// current sector and the speed, and the byte counts for front ends that show
// time left. The copy and the reading back that verifies it both show
// themselves this way.
#include <cstdint>
#include <optional>
#include <string>

#include "common/copy_view.h"
#include "platform/clock.h"

namespace velkora {

class ProgressLabels {
 public:
  // `percentSuffix` follows the percentage ("% complete").
  ProgressLabels(CopyView& view, platform::Clock& clock, ByteProgress::Phase phase, const char* percentSuffix,
                 int64_t sectorSize);

  // The phase starts now: speeds count from here.
  void Begin();
  // Before a block: where the job will be once it is done, and how far that
  // is of the whole (nothing while that cannot be known).
  void ShowReaching(int64_t reached, std::optional<double> fraction);
  // After a block: `done` bytes of `total` (-1 while not known) are through.
  void ShowDone(int64_t done, int64_t total, int64_t unreadableSectors = 0);
  // The speed the labels last showed; a job that moved nothing shows 0.0 MB/s.
  std::string AverageSpeed() const;

 private:
  CopyView& view_;
  int64_t bytesDone_ = 0;
  platform::Clock& clock_;
  ByteProgress::Phase phase_;
  const char* percentSuffix_;
  int64_t sectorSize_;
  int64_t startTime_ = 0;
};

// Ties go to the even neighbour, as the display has always rounded.
int64_t RoundHalfEven(double value);

}  // namespace velkora
