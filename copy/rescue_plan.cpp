#include "copy/rescue_plan.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace velkora {
namespace {

constexpr char kSourcePrefix[] = "# Source: ";
constexpr char kTargetPrefix[] = "# Target: ";
constexpr std::string_view kStates = "?*/-+";

// "0x" and at least eight upper-case hexadecimal digits, as ddrescue writes
// them, put at `out`; returns where they end. Written by hand: a map of
// millions of areas is written while a stop waits for it.
char* PutHex(char* out, int64_t value) {
  char digits[16];
  int count = 0;
  auto rest = static_cast<uint64_t>(value);
  do {
    digits[count++] = "0123456789ABCDEF"[rest & 0xF];
    rest >>= 4;
  } while (rest != 0);
  *out++ = '0';
  *out++ = 'x';
  for (int pad = count; pad < 8; ++pad) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

void AppendHex(std::string& text, int64_t value) {
  char hex[20];
  text.append(hex, static_cast<size_t>(PutHex(hex, value) - hex));
}

// An area's line is at most 2 * 18 + 6 bytes.
constexpr size_t kLongestAreaLine = 42;

char* PutAreaLine(char* out, int64_t position, int64_t size, char status) {
  out = PutHex(out, position);
  *out++ = ' ';
  *out++ = ' ';
  out = PutHex(out, size);
  *out++ = ' ';
  *out++ = ' ';
  *out++ = status;
  *out++ = '\n';
  return out;
}

bool IsStatus(char c) { return c != '\0' && kStates.find(c) != std::string_view::npos; }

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

// A line's words, up to four: a mapfile's lines have three at most, so a
// fourth only says there are too many.
struct Words {
  std::array<std::string_view, 4> word;
  size_t count = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

Words WordsOf(std::string_view line) {
  Words words;
  size_t at = 0;
  while (at < line.size() && words.count < words.word.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) words.word[words.count++] = line.substr(start, at - start);
  }
  return words;
}

Failure NotAMap(size_t lineNumber, const std::string& why) {
  return Failure{0, "line " + std::to_string(lineNumber) + ": " + why};
}

// A comment line's text after its prefix, without the line end of a map
// written or copied on Windows.
std::optional<std::string> CommentAfter(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  line.remove_prefix(prefix.size());
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

RescuePlan RescuePlan::Fresh(int64_t size) {
  RescuePlan plan;
  if (size > 0) plan.Append(size, kNotTried);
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
    if (std::optional<std::string> source = CommentAfter(line, kSourcePrefix)) plan.sourceIdentity = source;
    if (std::optional<std::string> target = CommentAfter(line, kTargetPrefix)) plan.targetIdentity = target;
    const Words words = WordsOf(line);
    if (words.count == 0 || words.word[0][0] == '#') continue;
    if (!statusSeen) {
      // The status line: position, phase and, since long, the pass.
      const std::optional<int64_t> position = NumberOf(words.word[0]);
      if (words.count < 2 || words.count > 3 || !position || words.word[1].size() != 1)
        return NotAMap(lineNumber, "not a mapfile's status line");
      const std::optional<int64_t> pass = words.count == 3 ? NumberOf(words.word[2]) : 1;
      if (!pass || *pass > 100) return NotAMap(lineNumber, "not a mapfile's status line");
      plan.position = {*position, words.word[1][0], static_cast<int>(*pass)};
      statusSeen = true;
      continue;
    }
    const std::optional<int64_t> position = words.count == 3 ? NumberOf(words.word[0]) : std::nullopt;
    const std::optional<int64_t> size = words.count == 3 ? NumberOf(words.word[1]) : std::nullopt;
    if (!position || !size || words.word[2].size() != 1 || !IsStatus(words.word[2][0]))
      return NotAMap(lineNumber, "not an area of a mapfile");
    // The areas follow each other from the first byte, with no gap and no overlap.
    if (*position != plan.Size() || *size <= 0 || *size > std::numeric_limits<int64_t>::max() - *position)
      return NotAMap(lineNumber, "the areas do not follow each other from offset 0");
    plan.Append(*size, words.word[2][0]);
  }
  if (!statusSeen) return Failure{0, "no status line"};
  return plan;
}

std::string RescuePlan::Text(const std::string& heading) const {
  std::string text = heading + "\n";
  if (sourceIdentity) text += kSourcePrefix + *sourceIdentity + "\n";
  if (targetIdentity) text += kTargetPrefix + *targetIdentity + "\n";
  text += "# current_pos  current_status  current_pass\n";
  AppendHex(text, position.position);
  text += std::string("     ") + position.phase + "               " + std::to_string(position.pass) + "\n";
  text += "#      pos        size  status\n";
  const size_t head = text.size();
  text.resize(head + areas_.size() * kLongestAreaLine);
  char* out = text.data() + head;
  for (const auto& [at, area] : areas_) out = PutAreaLine(out, at, area.size, area.status);
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

int64_t& RescuePlan::Total(char status) { return totals_[kStates.find(status)]; }

void RescuePlan::Append(int64_t size, char status) {
  auto last = areas_.empty() ? areas_.end() : std::prev(areas_.end());
  if (last != areas_.end() && last->second.status == status)
    last->second.size += size;
  else
    areas_.emplace_hint(areas_.end(), size_, Stretch{size, status});
  size_ += size;
  Total(status) += size;
}

void RescuePlan::SplitAt(int64_t at) {
  if (at <= 0 || at >= size_) return;
  auto holding = std::prev(areas_.upper_bound(at));
  if (holding->first == at) return;
  const int64_t before = at - holding->first;
  areas_.emplace_hint(std::next(holding), at, Stretch{holding->second.size - before, holding->second.status});
  holding->second.size = before;
}

void RescuePlan::MergeAround(AreaMap::iterator it) {
  if (it != areas_.begin()) {
    auto before = std::prev(it);
    if (before->second.status == it->second.status) {
      before->second.size += it->second.size;
      areas_.erase(it);
      it = before;
    }
  }
  auto after = std::next(it);
  if (after != areas_.end() && after->second.status == it->second.status) {
    it->second.size += after->second.size;
    areas_.erase(after);
  }
}

void RescuePlan::Mark(int64_t start, int64_t size, char status) {
  if (size <= 0 || start < 0 || !IsStatus(status) || size > std::numeric_limits<int64_t>::max() - start) return;
  const int64_t end = start + size;
  if (end > size_) Append(end - size_, kNotTried);
  SplitAt(start);
  SplitAt(end);
  auto first = areas_.find(start);
  auto last = areas_.lower_bound(end);
  for (auto it = first; it != last; ++it) Total(it->second.status) -= it->second.size;
  areas_.erase(first, last);
  Total(status) += size;
  MergeAround(areas_.emplace(start, Stretch{size, status}).first);
}

std::vector<PlanArea> RescuePlan::Areas() const {
  std::vector<PlanArea> all;
  all.reserve(areas_.size());
  for (const auto& [at, area] : areas_) all.push_back({at, area.size, area.status});
  return all;
}

std::vector<PlanArea> RescuePlan::AreasWith(std::string_view statuses) const {
  std::vector<PlanArea> found;
  for (const auto& [at, area] : areas_) {
    if (statuses.find(area.status) == std::string_view::npos) continue;
    if (!found.empty() && found.back().End() == at)
      found.back().size += area.size;
    else
      found.push_back({at, area.size, area.status});
  }
  return found;
}

int64_t RescuePlan::BytesWith(char status) const {
  const size_t index = kStates.find(status);
  return index == std::string_view::npos ? 0 : totals_[index];
}

}  // namespace velkora
