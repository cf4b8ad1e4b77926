// Any bytes as a map's "lightUvSet.bin": the reader takes records until its count ends or a
// count does not fit the bytes left, never holding more coordinates than the file has bytes
// for. What it read is written and read back to the same map, then the scene is cleared.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/scene/SceneGraph.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"

namespace {

bool Same(const std::map<int, tln::LightUvSet>& a, const std::map<int, tln::LightUvSet>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.meshes.size() != j->second.meshes.size()) return false;
    for (size_t m = 0; m < i->second.meshes.size(); ++m) {
      const std::vector<float>& x = i->second.meshes[m];
      const std::vector<float>& y = j->second.meshes[m];
      // Bit for bit: NaNs of the file come back as they were.
      if (x.size() != y.size() || (!x.empty() && std::memcmp(x.data(), y.data(), x.size() * 4) != 0)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::RunClient();
  static const std::string name = [] {
    std::atexit([] {
      ::unlink(fuzz_support::TempInputName("fuzz_light_uv_sets").c_str() + 1);
      ::unlink(fuzz_support::ScratchPath("fuzz_light_uv_sets", "saved").c_str());
    });
    return fuzz_support::TempInputName("fuzz_light_uv_sets");
  }();
  // What the scene writes goes through the file server literally.
  static const std::string out = ":" + fuzz_support::ScratchPath("fuzz_light_uv_sets", "saved");
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  tln::SceneGraph* sg = tln::GetSceneGraph();
  if (!sg) std::abort();
  sg->LoadLightUvSets(CStr(name.c_str()));
  // Each record takes 8 bytes and each mesh 4 more beside its pairs.
  size_t bytes = 4;
  for (const auto& [key, set] : sg->GetLightUvSets()) {
    bytes += 8;
    for (const std::vector<float>& mesh : set.meshes) bytes += 4 + mesh.size() * 4;
  }
  if (!sg->GetLightUvSets().empty() && bytes > size) std::abort();
  const std::map<int, tln::LightUvSet> read = sg->GetLightUvSets();
  if (!sg->SaveLightUvSets(CStr(out.c_str()))) std::abort();
  sg->Clear();
  sg->LoadLightUvSets(CStr(out.c_str()));
  if (!Same(read, sg->GetLightUvSets())) std::abort();
  sg->Clear();
  return 0;
}
