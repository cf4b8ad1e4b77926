// Any bytes as a saved physics object record: the first byte picks the reader, the rest is the
// record. Reading must stay within the bytes and never crash.
//
// Selectors 6 and 7: the static geometry's saved block, loaded in mode 1 (6) or mode 2 (7). A
// block that loads is stepped, its region contents gathered again and saved into exactly its
// save size; the geometry is then cleared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "physics/engine/EngineNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"

namespace {

tln::cEngineNovodex& Engine() {
  static tln::cEngineNovodex* engine = [] {
    auto* made = new tln::cEngineNovodex();
    if (!made->InitEngine(0, 0) || !made->CreateScene(false)) std::abort();
    made->CreateCollisionGroup("Landscape");
    return made;
  }();
  return *engine;
}

void StaticBlock(int32_t mode, const uint8_t* record, size_t size) {
  tln::cEngineNovodex& engine = Engine();
  auto* geometry = static_cast<tln::cStaticGeometryNovodex*>(engine.GetStaticGeometry());
  if (!geometry) std::abort();
  geometry->Clear();
  geometry->SetMode(mode);
  geometry->Load(record, static_cast<int32_t>(size));
  engine.Simulate(0.02f, false);
  geometry->UpdateRegionContents();
  const int32_t saved = geometry->GetSaveSize();
  if (saved < 12) std::abort();
  std::vector<uint8_t> out(size_t(saved) + 1, 0x5A);
  geometry->Save(out.data());
  if (out.back() != 0x5A) std::abort();
  geometry->Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > size_t(INT32_MAX)) return 0;
  switch (data[0]) {
    case 6:
    case 7:
      StaticBlock(data[0] == 6 ? 1 : 2, data + 1, size - 1);
      break;
    default:
      break;
  }
  return 0;
}
