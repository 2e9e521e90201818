#include "copy/rescue_map.h"

#include "common/product.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace velkora {
namespace {

// A map of a large, badly damaged disk holds many areas; anything past this
// is no map of ours or ddrescue's.
constexpr size_t kLargestMapBytes = 256u << 20;

}  // namespace

Result<std::unique_ptr<RescueMap>> RescueMap::Create(const std::string& path, RescuePlan plan, platform::Clock& clock) {
  std::unique_ptr<RescueMap> map(new RescueMap(path, std::move(plan), clock));
  const std::string text = map->Text();
  platform::OpenResult opened = platform::OpenFile(path, platform::Access::Write, platform::Creation::CreateNew);
  if (!opened.handle) return Failure{opened.error, platform::SystemErrorText(opened.error)};
  const auto length = static_cast<int64_t>(text.size());
  if (opened.handle->Write(text.data(), length) != length || !opened.handle->Flush()) {
    const int code = opened.handle->LastError();
    // An empty or half map left behind would be taken for a map, and its
    // name would refuse the next run: it goes, as long as it is still ours.
    platform::DeleteFileStillOpenAs(path, *opened.handle);
    return Failure{code, platform::SystemErrorText(code)};
  }
  map->lastWrite_ = clock.NowMilliseconds();
  return map;
}

std::unique_ptr<RescueMap> RescueMap::Continue(const std::string& path, RescuePlan plan, platform::Clock& clock) {
  std::unique_ptr<RescueMap> map(new RescueMap(path, std::move(plan), clock));
  map->lastWrite_ = clock.NowMilliseconds();
  return map;
}

Result<RescuePlan> RescueMap::Read(const std::string& path) {
  const std::optional<std::string> text = platform::ReadSmallFile(path, kLargestMapBytes);
  if (!text) return Failure{0, "it cannot be read as a file"};
  return RescuePlan::Parse(*text);
}

void RescueMap::Settle(int64_t offset, int64_t length, char status) {
  plan_.Mark(offset, length, status);
  plan_.position.position = offset + length;
}

bool RescueMap::DueForSaving() const { return clock_.NowMilliseconds() - lastWrite_ >= kRewriteEveryMs; }

void RescueMap::Save(bool finished) {
  if (finished) plan_.position = {plan_.Size(), kFinished, plan_.position.pass};
  Write();
}

std::string RescueMap::Text() const {
  return plan_.Text(std::string("# Mapfile. Created by ") + kProductName + " " + kProductVersion);
}

void RescueMap::Write() {
  lastWrite_ = clock_.NowMilliseconds();
  if (platform::ReplaceSmallFile(path_, Text()) != 0) lost_ = true;
}

}  // namespace velkora
