// Segments as scripts hand them to the scene's traces: each 27-byte record of the input is six
// floats (from, to), a class byte (bit i asks for scene class i), a mode byte and an option
// byte, traced on a small scene (8 x 8 cells of flat terrain, boxed nodes and an area) with
// TraceLine, TraceNodes (both container walks) and TraceVisibilityObjects. Whatever the
// points (NaN, infinite, huge, equal), a hit point is finite, hits lie within the segment and
// come nearest first, and nothing reads outside the grid.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "core/maths.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneClasses.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"
#include "fuzz/support/client.h"

namespace {

// A node of the scene: a box on its origin.
class BoxNode : public tln::SgNode {
 public:
  explicit BoxNode(const Aabb& box) : m_box(box) {}
  void UpdateShapeBox() override { SetShapeBox(m_box); }

 private:
  Aabb m_box;
};

char g_aiObject;

bool Finite(const CVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool Accept(int, bool* accept, void* context) {
  *accept = true;
  // The context counts the calls; every third asks for a stop.
  return ++*static_cast<int*>(context) % 3 == 0;
}

tln::SceneGraph& Scene() {
  static tln::SceneGraph* scene = [] {
    tln::CClient* client = fuzz_support::RunClient();
    static tln::Level level;
    static tln::Landscape land;
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    client->GetWorld()->SetLandscape(&land);
    land.CreateFlat(0.0f);
    land.BuildTileRecords();
    tln::SceneGraph& sg = fuzz_support::RunSceneGraph();
    sg.BuildTerrainVisCells();
    const Quaternion none;
    const CVector at(30, 5, 30), size(12, 10, 12);
    sg.CreateVisibilityObject(tln::VisibilityObject::kTypeArea, &at, &none, &size);
    sg.CreateVisibilityObject(tln::VisibilityObject::kTypeOccluder, &at, &none, &size);
    ai::Obj* object = reinterpret_cast<ai::Obj*>(&g_aiObject);
    for (int i = 0; i < 40; ++i) {
      const float x = 3.0f + 2.0f * static_cast<float>(i % 8) * 5.0f, z = 3.0f + 9.0f * static_cast<float>(i / 8);
      auto* node = new BoxNode(Aabb(CVector(-1, 0, -1), CVector(1, 1.0f + static_cast<float>(i % 5), 1)));
      sg.GetRoot().AddChild(node);
      node->SetOriginAbs(CVector(x, 0, z));
      node->UpdateXForms(false, true);
      if (i % 2 == 0) node->SetParam(tln::SgNode::kParamAiObject, &object);
      if (i % 7 == 0) {
        const int hidden = 1;
        node->SetParam(tln::SgNode::kParamHidden, &hidden);
      }
      sg.InsertNode(node);
    }
    return &sg;
  }();
  return *scene;
}

float Float(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::SceneGraph& sg = Scene();
  tln::Class* const* kinds = tln::KernelSceneClasses();
  for (size_t at = 0; at + 27 <= size; at += 27) {
    const uint8_t* r = data + at;
    const CVector from(Float(r), Float(r + 4), Float(r + 8));
    const CVector to(Float(r + 12), Float(r + 16), Float(r + 20));
    tln::TraceClassSet classes;
    for (int i = 0; i < tln::kKernelSceneClassCount; ++i) {
      if (r[24] & (1u << i)) classes.Insert(kinds[i]);
    }
    const int mode = r[25];
    const uint8_t option = r[26];

    CVector hit(0, 0, 0);
    std::vector<tln::SgNode*> examined;
    if (sg.TraceLine(&hit, &from, &to, classes, mode, (option & 1) ? &examined : nullptr, 1.0f) && !Finite(hit))
      std::abort();

    g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText((option & 2) ? "true" : "false", true);
    std::vector<tln::TraceHit> hits;
    int calls = 0;
    const int n = sg.TraceNodes(&from, &to, 0.0f, 0, classes, &hits, 0, &Accept, &calls, (option & 4) ? 0 : 1,
                                0);
    if (n != static_cast<int>(hits.size())) std::abort();
    const float length = (to - from).Length();
    for (size_t i = 0; i < hits.size(); ++i) {
      const tln::TraceHit& h = hits[i];
      if (!Finite(h.point) || !(h.distance >= 0.0f) || !(h.distance < length)) std::abort();
      if (i > 0 && hits[i - 1].distance > h.distance) std::abort();
    }

    std::vector<tln::TraceObjectHit> objects;
    sg.TraceVisibilityObjects(&from, &to, &objects);
    for (size_t i = 0; i < objects.size(); ++i) {
      if (!(objects[i].distance >= 0.0f) || (i > 0 && objects[i - 1].distance > objects[i].distance)) std::abort();
    }
  }
  return 0;
}
