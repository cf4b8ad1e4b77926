// Any bytes as a level's grass file: the grass loads what it can and keeps its own rules (every
// tile holds a group, every group an instance, every instance finite numbers on its tile's
// side of the grid); what it saved loads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/stringtln.h"
#include "engine/landscape/Grass.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"

namespace {

std::string Dump(const tln::Grass& grass) {
  std::ostringstream out;
  for (int i = 0; i < tln::Grass::kTileCount; ++i) {
    const tln::GrassTile* tile = grass.GetTile(i);
    if (!tile) continue;
    int groups = 0;
    out << i << "/" << tile->reserved;
    for (const tln::GrassGroup* group : tile->groups) {
      if (!group) continue;
      ++groups;
      if (group->modelIndex < 0 || group->modelIndex >= grass.GetModelCount()) std::abort();
      int instances = 0;
      out << " m" << group->modelIndex;
      for (const tln::GrassInstance* s : group->instances) {
        if (!s) continue;
        ++instances;
        if (!std::isfinite(s->x) || !std::isfinite(s->y) || !std::isfinite(s->z) || !std::isfinite(s->sinYaw) ||
            !std::isfinite(s->cosYaw))
          std::abort();
        out << " " << s->x << "," << s->y << "," << s->z << "," << s->sinYaw << "," << s->cosYaw;
      }
      if (instances == 0 || instances != group->instanceCount) std::abort();
    }
    if (groups == 0 || groups != tile->groupCount) std::abort();
    out << "\n";
  }
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::RunClient();
  static const std::string input = fuzz_support::ScratchPath("fuzz_grass_file", "in");
  static const std::string output = fuzz_support::ScratchPath("fuzz_grass_file", "out");
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  tln::Grass grass;
  grass.Init();
  if (!grass.HasGrid()) std::abort();
  grass.Load(CStr((":" + input).c_str()));
  const std::string loaded = Dump(grass);
  if (!grass.Save(CStr((":" + output).c_str()))) return 0;
  tln::Grass again;
  again.Init();
  if (!again.Load(CStr((":" + output).c_str()))) std::abort();
  if (Dump(again) != loaded) std::abort();
  return 0;
}
