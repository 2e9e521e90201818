// Fuzz target for the rescue map reader: any bytes as a mapfile given with
// --map. A map that is read covers the source from 0 without a gap, every
// area of a known state, and writes out as a map that reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "copy/rescue_plan.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_rescue_map: %s\n", what);
  std::abort();
}

constexpr std::string_view kStates = "?*/-+";

void CheckAreas(const velkora::RescuePlan& plan) {
  int64_t end = 0;
  for (const velkora::PlanArea& area : plan.Areas()) {
    if (area.position != end) Fail("the areas leave a gap or overlap");
    if (area.size <= 0) Fail("an area of no bytes");
    if (kStates.find(area.status) == std::string_view::npos) Fail("an area of an unknown state");
    if (__builtin_add_overflow(area.position, area.size, &end)) Fail("an area ends past the largest offset");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velkora::Result<velkora::RescuePlan> plan = velkora::RescuePlan::Parse(text);
  if (!plan) return 0;
  CheckAreas(*plan);
  const std::string written = plan->Text("# Mapfile. Fuzzed");
  const velkora::Result<velkora::RescuePlan> again = velkora::RescuePlan::Parse(written);
  if (!again) Fail("a map written from one read is refused");
  if (again->Text("# Mapfile. Fuzzed") != written) Fail("a map written from one read reads back otherwise");
  return 0;
}
