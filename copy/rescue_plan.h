#pragma once
// The plan of a rescue: every byte of the source in one area, each area in
// one state, as GNU ddrescue's mapfile writes them. A copy walks the areas
// not finished; a map read back continues the copy it describes. Our own
// maps also name the source and the target they belong to, in comment lines
// that other rescue tools skip.
//
// A badly damaged disk's map holds millions of areas: marking one is a
// logarithmic step, and the byte count of each state is kept as it changes.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkora {

// The states of an area, as the mapfile writes them.
inline constexpr char kNotTried = '?';
inline constexpr char kNotTrimmed = '*';
inline constexpr char kNotScraped = '/';
inline constexpr char kBadSector = '-';
inline constexpr char kFinished = '+';

struct PlanArea {
  int64_t position = 0;
  int64_t size = 0;
  char status = kNotTried;
  int64_t End() const { return position + size; }
};

// Where the copy stands, as the mapfile's status line says.
struct PlanPosition {
  int64_t position = 0;
  char phase = kNotTried;  // '?' copying, '*' trimming, '/' scraping, '-' retrying, '+' done
  int pass = 1;
};

class RescuePlan {
 public:
  // A copy not yet begun: one area not tried, as long as the source (none
  // while its size is not known).
  static RescuePlan Fresh(int64_t size);
  // Reads a mapfile; the failure's text says what is wrong with it.
  static Result<RescuePlan> Parse(std::string_view text);

  // The mapfile's text, with this first comment line.
  std::string Text(const std::string& heading) const;

  // The bytes from `position` on are now in this state. A plan of a source
  // whose size was not known grows to take them.
  void Mark(int64_t position, int64_t size, char status);
  // The stretches (adjacent areas merged) whose state is one of these.
  std::vector<PlanArea> AreasWith(std::string_view statuses) const;
  int64_t BytesWith(char status) const;
  std::vector<PlanArea> Areas() const;
  bool Empty() const { return areas_.empty(); }
  size_t AreaCount() const { return areas_.size(); }
  // The bytes the plan covers: the source's size.
  int64_t Size() const { return size_; }

  PlanPosition position;
  // Which source and which target the map belongs to (our own maps only).
  std::optional<std::string> sourceIdentity;
  std::optional<std::string> targetIdentity;

 private:
  struct Stretch {
    int64_t size = 0;
    char status = kNotTried;
  };
  using AreaMap = std::map<int64_t, Stretch>;

  // Appends an area at the end while reading a map (no merging needed yet).
  void Append(int64_t size, char status);
  // Splits the area holding `at` so that an area begins there.
  void SplitAt(int64_t at);
  // Joins the area at `it` with its neighbours of the same state.
  void MergeAround(AreaMap::iterator it);
  int64_t& Total(char status);

  AreaMap areas_;  // by position; together they cover [0, size_) without gaps
  int64_t size_ = 0;
  std::array<int64_t, 5> totals_{};  // bytes in each state, "?*/-+"
};

}  // namespace velkora
