// Any bytes as a decal file: the list loads what fits, steps and draws what it holds without a
// particle system for it, and what it saves loads back to as many entries and placements.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stringtln.h"
#include "engine/scene/DecalList.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"

namespace {

size_t Placements(const tln::DecalList& list) {
  size_t n = 0;
  for (const tln::DecalEntry& entry : list.GetEntries()) n += entry.placements.size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::RunClient();
  static const std::string input = fuzz_support::ScratchPath("fuzz_decal_file", "in");
  static const std::string output = fuzz_support::ScratchPath("fuzz_decal_file", "out");
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  tln::DecalList list;
  list.Load(CStr((":" + input).c_str()));
  list.Step(0.1f);
  list.Draw();
  if (!list.Save(CStr((":" + output).c_str()))) return 0;
  tln::DecalList again;
  if (!again.Load(CStr((":" + output).c_str()))) std::abort();
  if (again.GetEntries().size() != list.GetEntries().size() || Placements(again) != Placements(list)) std::abort();
  return 0;
}
