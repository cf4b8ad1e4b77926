// Globals of the kind the rendering and models units keep: a manager that stores itself as
// the unit's instance and fills its tables on construction, pools of default-constructed
// blocks, and a table of names.
#include <map>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/StaticInit.h"
#include "script/AIParam.h"
#include "tests/engine/core/static_init/probe.h"

namespace {

// Dynamic initialisers within one unit run in order of definition, so this witness is built before
// the globals below and g_close after them; destruction at exit runs in reverse.
probe::Witness g_open("render", probe::Role::kOpensAllocating);

class MaterialManager {
 public:
  static MaterialManager* s_instance;
  MaterialManager() : m_slots(64, -1) {
    // s_instance is constant-initialised before any dynamic initialiser runs, so the null at its
    // definition cannot overwrite the pointer stored here.
    s_instance = this;
    m_byName[CStr("a material name longer than the inline buffer")] = 0;
  }
  std::map<CStr, int> m_byName;
  std::vector<int> m_slots;
};
MaterialManager* MaterialManager::s_instance = nullptr;

struct RenderBlock {
  int material = -1;
  int next = -1;
  CStr name;
};

CStr g_managerText;
MaterialManager g_materials;
RenderBlock g_renderBlocks[20000];
CStr g_spriteTypes[5] = {"Default", "Specular", "Bump", "BumpSpecular", "Reserved"};
// These texts land in both places: the last has 29 characters and fits the inline buffer, while
// the first has 30 and takes a heap block.
CStr g_utilityMaterials[4] = {"data/materials/materialsai.txt", "data/materials/materialsphysic.txt", "undefined",
                              "data/materials/_crv_dummy.mat"};
tln::AIParam g_pickParam;

probe::Witness g_close("render", probe::Role::kCloses);

TLN_STATIC_ROW(25, "probe render", "render block pool", [] {
  for (const RenderBlock& b : g_renderBlocks) {
    if (b.material != -1 || b.next != -1 || !b.name.IsEmpty()) return false;
  }
  return true;
});
TLN_STATIC_ROW(26, "probe render", "material manager text", [] { return g_managerText.IsEmpty(); });
// Compares with exactly what the constructor leaves: the registered instance, one name and 64
// slots.
TLN_STATIC_ROW(27, "probe render", "material manager", [] {
  return MaterialManager::s_instance == &g_materials && g_materials.m_byName.size() == 1 &&
         g_materials.m_slots.size() == 64;
});
TLN_STATIC_ROW(21, "probe render", "sprite material types", [] {
  return g_spriteTypes[0] == CStr("Default") && g_spriteTypes[3] == CStr("BumpSpecular") &&
         g_spriteTypes[4] == CStr("Reserved");
});
TLN_STATIC_ROW(39, "probe render", "picking parameter", [] { return g_pickParam.GetType() == tln::UNDEFINE; });
TLN_STATIC_ROW(28, "probe render", "utility materials", [] {
  return g_utilityMaterials[1] == CStr("data/materials/materialsphysic.txt") &&
         g_utilityMaterials[3] == CStr("data/materials/_crv_dummy.mat");
});

}  // namespace

// Changes two globals so that their rows stop holding: 100 more entries take m_slots from 64 to
// 164, and the name given to block 0 breaks the check of the block pool.
void probe::UseRenderGlobals() {
  for (int i = 0; i < 100; ++i) g_materials.m_slots.push_back(i);
  g_renderBlocks[0].name = CStr("a render block name longer than the inline buffer");
}
