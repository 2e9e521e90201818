#include "copy/rescue_map.h"

#include <cstdio>

#include "common/product.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace velkora {
namespace {

std::string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string AreaLine(int64_t position, int64_t size, char status) {
  return Hex(position) + "  " + Hex(size) + "  " + status + "\n";
}

}  // namespace

Result<std::unique_ptr<RescueMap>> RescueMap::Create(const std::string& path, int64_t sourceSize,
                                                     platform::Clock& clock) {
  std::unique_ptr<RescueMap> map(new RescueMap(path, sourceSize, clock));
  const std::string text = map->Text(false);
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

void RescueMap::Settle(int64_t offset, int64_t length, bool readable) {
  if (length <= 0) return;
  const char status = readable ? '+' : '-';
  if (!areas_.empty() && areas_.back().status == status && Settled() == offset)
    areas_.back().size += length;
  else
    areas_.push_back({offset, length, status});
  if (clock_.NowMilliseconds() - lastWrite_ >= kRewriteEveryMs) Write(false);
}

void RescueMap::Finish(bool finished) { Write(finished); }

std::string RescueMap::Text(bool finished) const {
  std::string text = std::string("# Mapfile. Created by ") + kProductName + " " + kProductVersion + "\n";
  text += "# current_pos  current_status  current_pass\n";
  text += Hex(Settled()) + "     " + (finished ? '+' : '?') + "               1\n";
  text += "#      pos        size  status\n";
  for (const Area& area : areas_) text += AreaLine(area.position, area.size, area.status);
  // What the copy has not reached yet is not tried; a source whose size is
  // not known has no end to mark.
  if (sourceSize_ > Settled()) text += AreaLine(Settled(), sourceSize_ - Settled(), '?');
  return text;
}

void RescueMap::Write(bool finished) {
  lastWrite_ = clock_.NowMilliseconds();
  if (platform::ReplaceSmallFile(path_, Text(finished)) != 0) lost_ = true;
}

}  // namespace velkora
