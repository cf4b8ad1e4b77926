// Any bytes as a level's shore file: the shores load what the file holds or nothing, never more
// points than its bytes carry; what loaded saves and loads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stringtln.h"
#include "engine/landscape/Shores.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"

namespace {

// Points go in as raw bytes, so two dumps match only when every coordinate is bit-identical, and a
// NaN equals itself; beachSet and spawnTimers stay out.
std::string Dump(const tln::Shores& shores) {
  std::string out;
  for (const tln::Shore& s : shores.GetShores()) {
    out += s.name.c_str();
    out += '|';
    out.append(reinterpret_cast<const char*>(s.points.data()), s.points.size() * sizeof(CVector));
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::RunClient();
  static const std::string input = fuzz_support::ScratchPath("fuzz_shore_file", "in");
  static const std::string output = fuzz_support::ScratchPath("fuzz_shore_file", "out");
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) std::abort();
  // An empty input skips the write, yet opening with "wb" has already truncated what the last run
  // left.
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  tln::Shores shores;
  tln::BeachSet set;
  // The only set, at index 0 with two waves, gives the checks below a name to resolve.
  set.name = CStr("calm");
  set.waves.resize(2);
  shores.GetBeachSets().push_back(set);
  if (!shores.Load(CStr((":" + input).c_str()))) {
    if (!shores.GetShores().empty()) std::abort();
    return 0;
  }
  size_t points = 0;
  for (const tln::Shore& s : shores.GetShores()) {
    points += s.points.size();
    const bool named = std::strcmp(s.name.c_str(), "calm") == 0;
    // A shore named "calm" must have beachSet 0 and two timers; any other name must have neither.
    if (named != (s.beachSet == 0) || (s.beachSet == 0) != (s.spawnTimers.size() == 2)) std::abort();
  }
  // At 12 bytes a point, 100 input bytes allow 8 points; 9 would need 108 and abort.
  if (points * 12 > size) std::abort();
  shores.UpdateWaves(0.05f);
  shores.UpdateWaves(0.066f);
  const std::string before = Dump(shores);
  if (!shores.Save(CStr((":" + output).c_str()))) std::abort();
  // Emptied first, so the final comparison can't pass on shores left in memory.
  shores.GetShores().clear();
  if (!shores.Load(CStr((":" + output).c_str()))) std::abort();
  if (Dump(shores) != before) std::abort();
  return 0;
}
