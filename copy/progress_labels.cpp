#include "copy/progress_labels.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/locale_text.h"

namespace velkora {

int64_t RoundHalfEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

ProgressLabels::ProgressLabels(CopyView& view, platform::Clock& clock, ByteProgress::Phase phase,
                               const char* percentSuffix, int64_t sectorSize)
    : view_(view), clock_(clock), phase_(phase), percentSuffix_(percentSuffix), sectorSize_(sectorSize) {}

void ProgressLabels::Begin() { startTime_ = clock_.NowMilliseconds(); }

void ProgressLabels::ShowReaching(int64_t reached, std::optional<double> fraction) {
  if (fraction) {
    const int64_t percent = std::min<int64_t>(RoundHalfEven(*fraction * 100.0), 100);
    view_.SetProgress(static_cast<int>(std::max<int64_t>(percent, 0)));
    view_.SetPercentText(std::to_string(percent) + percentSuffix_);
  }
  const int64_t sector = RoundHalfEven(static_cast<double>(reached) / static_cast<double>(sectorSize_));
  view_.SetPositionText("Current sector: " + FormatThousands(sector));
}

namespace {

std::string SpeedText(double megabytesPerSecond) {
  return FormatDecimal(megabytesPerSecond, std::chars_format::fixed, 1, platform::DecimalSeparator()) + " MB/s";
}

}  // namespace

void ProgressLabels::ShowDone(int64_t done, int64_t total, int64_t unreadableSectors) {
  const int64_t elapsed = std::max<int64_t>(clock_.NowMilliseconds() - startTime_, 0);
  bytesDone_ = done;
  view_.ShowBytes({phase_, done, total, elapsed, unreadableSectors});
  if (elapsed <= 0) return;
  view_.SetSpeedText(SpeedText(static_cast<double>(done) / static_cast<double>(elapsed) / 1000.0));
}

std::string ProgressLabels::AverageSpeed() const {
  const std::string shown = view_.SpeedText();
  return shown.empty() && bytesDone_ == 0 ? SpeedText(0.0) : shown;
}

}  // namespace velkora
