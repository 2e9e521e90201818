#include "copy/rescue_map.h"

#include <algorithm>

#include "common/product.h"
#include "platform/errors.h"

namespace velkora {
namespace {

// A map of a large, badly damaged disk holds many areas; anything past this
// is no map of ours or ddrescue's.
constexpr size_t kLargestMapBytes = 256u << 20;

}  // namespace

Result<std::unique_ptr<RescueMap>> RescueMap::Create(const std::string& path, RescuePlan plan, platform::Clock& clock) {
  std::unique_ptr<RescueMap> map(new RescueMap(nullptr, std::move(plan), clock));
  platform::HeldFileOpen made = platform::HeldFile::CreateNew(path, map->Text());
  if (!made.file) return Failure{made.error, platform::SystemErrorText(made.error)};
  made.file->RemoveLeftovers();
  map->file_ = std::move(made.file);
  map->lastWrite_ = clock.NowMilliseconds();
  return map;
}

Result<HeldMap> RescueMap::Hold(const std::string& path) {
  platform::HeldFileOpen held = platform::HeldFile::OpenExisting(path);
  if (!held.file) return Failure{held.error, platform::SystemErrorText(held.error)};
  // Only the holder may clear what a killed holder left.
  held.file->RemoveLeftovers();
  const std::optional<std::string> text = held.file->ReadAll(kLargestMapBytes);
  if (!text) return Failure{0, "it cannot be read as a file"};
  Result<RescuePlan> plan = RescuePlan::Parse(*text);
  if (!plan) return plan.Error();
  return HeldMap{std::move(held.file), std::move(plan.Value()), {}};
}

std::unique_ptr<RescueMap> RescueMap::Continue(HeldMap held, platform::Clock& clock) {
  std::unique_ptr<RescueMap> map(new RescueMap(std::move(held.file), std::move(held.plan), clock));
  map->lastWrite_ = clock.NowMilliseconds();
  return map;
}

void RescueMap::Settle(int64_t offset, int64_t length, char status) {
  plan_.Mark(offset, length, status);
  plan_.position.position = offset + length;
}

bool RescueMap::DueForSaving() const { return clock_.NowMilliseconds() - lastWrite_ >= rewriteEveryMs_; }

void RescueMap::Save(bool finished) {
  if (finished) plan_.position = {plan_.Size(), kFinished, plan_.position.pass};
  Write();
}

std::string RescueMap::Text() const {
  return plan_.Text(std::string("# Mapfile. Created by ") + kProductName + " " + kProductVersion);
}

void RescueMap::Write() {
  const int64_t began = clock_.NowMilliseconds();
  if (file_->Replace(Text()) != 0) lost_ = true;
  lastWrite_ = clock_.NowMilliseconds();
  rewriteEveryMs_ = std::max(kRewriteEveryMs, (lastWrite_ - began) * kWritingShare);
}

}  // namespace velkora
