#include "copy/rescue_plan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace velkora {
namespace {

constexpr char kSourcePrefix[] = "# Source: ";
constexpr char kTargetPrefix[] = "# Target: ";

std::string Hex(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string AreaLine(const PlanArea& area) {
  return Hex(area.position) + "  " + Hex(area.size) + "  " + area.status + "\n";
}

bool IsStatus(char c) {
  return c == kNotTried || c == kNotTrimmed || c == kNotScraped || c == kBadSector || c == kFinished;
}

// A number as mapfiles write them: hexadecimal after "0x", else decimal.
// Nothing for anything else, a sign or a value past 63 bits included.
std::optional<int64_t> NumberOf(std::string_view word) {
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : word) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    if (value > (std::numeric_limits<int64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::vector<std::string_view> WordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

Failure NotAMap(size_t lineNumber, const std::string& why) {
  return Failure{0, "line " + std::to_string(lineNumber) + ": " + why};
}

}  // namespace

RescuePlan RescuePlan::Fresh(int64_t size) {
  RescuePlan plan;
  if (size > 0) plan.areas_.push_back({0, size, kNotTried});
  return plan;
}

Result<RescuePlan> RescuePlan::Parse(std::string_view text) {
  RescuePlan plan;
  bool statusSeen = false;
  size_t lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (line.rfind(kSourcePrefix, 0) == 0) plan.sourceIdentity = std::string(line.substr(sizeof kSourcePrefix - 1));
    if (line.rfind(kTargetPrefix, 0) == 0) plan.targetIdentity = std::string(line.substr(sizeof kTargetPrefix - 1));
    const std::vector<std::string_view> words = WordsOf(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (!statusSeen) {
      // The status line: position, phase and, since long, the pass.
      const std::optional<int64_t> position = NumberOf(words[0]);
      if (words.size() < 2 || words.size() > 3 || !position || words[1].size() != 1)
        return NotAMap(lineNumber, "not a mapfile's status line");
      const std::optional<int64_t> pass = words.size() == 3 ? NumberOf(words[2]) : 1;
      if (!pass || *pass > 100) return NotAMap(lineNumber, "not a mapfile's status line");
      plan.position = {*position, words[1][0], static_cast<int>(*pass)};
      statusSeen = true;
      continue;
    }
    const std::optional<int64_t> position = words.size() == 3 ? NumberOf(words[0]) : std::nullopt;
    const std::optional<int64_t> size = words.size() == 3 ? NumberOf(words[1]) : std::nullopt;
    if (!position || !size || words[2].size() != 1 || !IsStatus(words[2][0]))
      return NotAMap(lineNumber, "not an area of a mapfile");
    // The areas follow each other from the first byte, with no gap and no overlap.
    if (*position != plan.Size() || *size <= 0 || *size > std::numeric_limits<int64_t>::max() - *position)
      return NotAMap(lineNumber, "the areas do not follow each other from offset 0");
    plan.areas_.push_back({*position, *size, words[2][0]});
  }
  if (!statusSeen) return Failure{0, "no status line"};
  plan.Merge();
  return plan;
}

std::string RescuePlan::Text(const std::string& heading) const {
  std::string text = heading + "\n";
  if (sourceIdentity) text += kSourcePrefix + *sourceIdentity + "\n";
  if (targetIdentity) text += kTargetPrefix + *targetIdentity + "\n";
  text += "# current_pos  current_status  current_pass\n";
  text += Hex(position.position) + "     " + position.phase + "               " + std::to_string(position.pass) + "\n";
  text += "#      pos        size  status\n";
  for (const PlanArea& area : areas_) text += AreaLine(area);
  return text;
}

void RescuePlan::Mark(int64_t start, int64_t size, char status) {
  if (size <= 0 || start < 0) return;
  const int64_t end = start + size;
  if (end > Size()) areas_.push_back({Size(), end - Size(), kNotTried});
  std::vector<PlanArea> marked;
  marked.reserve(areas_.size() + 2);
  for (const PlanArea& area : areas_) {
    if (area.End() <= start || area.position >= end) {
      marked.push_back(area);
      continue;
    }
    if (area.position < start) marked.push_back({area.position, start - area.position, area.status});
    if (marked.empty() || marked.back().End() <= start) marked.push_back({start, size, status});
    if (area.End() > end) marked.push_back({end, area.End() - end, area.status});
  }
  areas_ = std::move(marked);
  Merge();
}

void RescuePlan::Merge() {
  std::vector<PlanArea> merged;
  for (const PlanArea& area : areas_) {
    if (!merged.empty() && merged.back().status == area.status)
      merged.back().size += area.size;
    else
      merged.push_back(area);
  }
  areas_ = std::move(merged);
}

std::vector<PlanArea> RescuePlan::AreasWith(std::string_view statuses) const {
  std::vector<PlanArea> found;
  for (const PlanArea& area : areas_) {
    if (statuses.find(area.status) == std::string_view::npos) continue;
    if (!found.empty() && found.back().End() == area.position)
      found.back().size += area.size;
    else
      found.push_back(area);
  }
  return found;
}

int64_t RescuePlan::BytesWith(char status) const {
  int64_t bytes = 0;
  for (const PlanArea& area : areas_)
    if (area.status == status) bytes += area.size;
  return bytes;
}

}  // namespace velkora
