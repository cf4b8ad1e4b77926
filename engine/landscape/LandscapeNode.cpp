// The terrain node as a scene node: its construction with the terrain shaders, its copy and
// destruction, its console-handler face and the operations the game layer calls on it.
#include <iterator>
#include <string_view>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Sets up and tears down what the terrain node holds for its whole life, as opposed to what a
// loaded map brings. The constructor creates the index buffer, loads the shaders group by group
// from one table, registers the lockVis console variable and adds the profilers. A copy takes none
// of these, so the destructor checks each handle, pointer and flag before it releases anything.
// The remaining methods are thin calls into the collision, lighting, shore and configuration code.
constexpr const char kSource[] = ".\\Landscape\\Landscape";

using ShaderFile = Landscape::ShaderEntry;

// In loading order; the groups below cut it into runs.
constexpr ShaderFile kShaderFiles[Landscape::kShaderCount] = {
    {"ls_detail.vs", "LsCompressedVS", 1},
    {"ls_detail.ps", "overlayPS", 6},
    {"ls_splatting_bump.vs", "LsCompressedVS", 1},
    {"ls_splatting_bump_one_pass.ps", "overlayPS", 6},
    {"ls_splatting_bump_two_pass.ps", "overlayPS", 6},
    {"ls_detail_shadow_map.vs", "LsCompressedVS", 1},
    {"ls_detail_shadow_map.ps", "shadowMap", 6},
    {"ls_detail_ss.vs", "LsCompressedVS", 1},
    {"ls_detail_ss.ps", "detailSs", 6},
    {"ls_detail_sm.vs", "LsCompressedVS", 1},
    {"ls_detail_sm.ps", "detailSm", 6},
    {"ls_lightmap_shadow_create.vs", "LsCompressedVS", 1},
    {"ls_lightmap_shadow_create.ps", "LsLightMapShadowVS", 6},
    {"ls_lightmap_create.vs", "LsCompressedVS", 1},
    {"ls_lightmap_create.ps", "LightMapOneLightWorldSpacePS", 6},
    {"ls_lightmap_modification.ps", "LightMapModificationPS", 6},
    {"ls_lightmap.vs", "LsLightMapVS", 1},
    {"ls_lightmap.ps", "LsLightMapPS", 6},
    {"ls_detail_dynamic_light_new.vs", "DynamicLightVS", 1},
    {"ls_detail_dynamic_light_new.ps", "DynamicLightPS", 6},
    {"ls_detail_dynamic_light_shadow.ps", "DynamicLightPS", 6},
    {"ls_detail_overlay.vs", "overlayVS", 1},
    {"ls_overlay.ps", "overlayPS", 6},
    {"ls_specular.vs", "SpecularVS", 1},
    {"ls_specular.ps", "SpecularPS", 6},
    {"ls_detail_bump.vs", "BumpVS", 1},
    {"ls_detail_bump.ps", "BumpPS", 6},
    {"ls_composite.vs", "LandVS", 1},
    {"ls_composite.ps", "compositePS", 6},
    {"ls_compositeNoDl.ps", "compositePS", 6},
};

// The render passes name the table's entries by Landscape::TerrainShader.
constexpr bool IsEntry(int index, std::string_view file) { return file == kShaderFiles[index].file; }
// Ties the enum to the table at compile time: a row inserted or moved without the matching enum
// change stops the build instead of binding the wrong shader. Only the entries listed are checked;
// kShSpecularVs, for one, is not.
static_assert(IsEntry(Landscape::kShDetailVs, "ls_detail.vs") && IsEntry(Landscape::kShSplatBumpTwoPassPs, "ls_splatting_bump_two_pass.ps") &&
              IsEntry(Landscape::kShDetailSmPs, "ls_detail_sm.ps") && IsEntry(Landscape::kShLightMapVs, "ls_lightmap.vs") &&
              IsEntry(Landscape::kShLightMapPs, "ls_lightmap.ps") && IsEntry(Landscape::kShDynamicLightShadowPs, "ls_detail_dynamic_light_shadow.ps") &&
              IsEntry(Landscape::kShOverlayVs, "ls_detail_overlay.vs") && IsEntry(Landscape::kShBumpPs, "ls_detail_bump.ps") &&
              IsEntry(Landscape::kShCompositeVs, "ls_composite.vs") && IsEntry(Landscape::kShCompositeNoDlPs, "ls_compositeNoDl.ps"));

// A group has no start of its own: it begins where the one before it ends. The groups must
// therefore stay in ascending order.
struct ShaderGroup {
  int end;  // one past the group's last shader
  const char* message;
};
// The first group covers entries 0 to 4, the second 5 to 10, and so on. A shader added to the
// table shifts the end of its own group and of those after it.
constexpr ShaderGroup kShaderGroups[] = {
    {5, "[ ERROR ] One of splatting shaders is FAILED !!!"},
    {11, "[ ERROR ] One of shadow shaders is FAILED !!!"},
    {18, "[ ERROR ] One of lightmap shaders is FAILED !!!"},
    {21, "[ ERROR ] One of dynamic light shaders is FAILED !!!"},
    {27, "[ ERROR ] One of landscape sprite shaders is FAILED !!!"},
    {30, "[ ERROR ] One of composite shaders is FAILED !!!"},
};
// If the last group ended short of the table, the shaders after it would not be loaded and no
// message would say so.
static_assert(kShaderGroups[std::size(kShaderGroups) - 1].end == Landscape::kShaderCount);

// The position matters: GetGrassProfiler reads entry 3.
constexpr const char* kProfilerNames[4] = {"ls update vis", "ls render", "shadows render", "ls grass"};
constexpr int kVisibleItemRoom = 1000;
constexpr int kCellGroupIndexRoom = 4096;

void Say(unsigned line, const char* text) {
  KernelLog(kSource, line, text, kLogInfo);
}

// Null while the kernel or its configuration does not exist, so callers test the result.
EngineConfig* Config() { return g_Kernel && g_Kernel->m_engineCfg ? &g_Kernel->GetEngineCfg() : nullptr; }

}  // namespace

Landscape::Landscape() {
  // The grass and the shores keep a link back to their terrain, so every constructor has to set it
  // to its own object.
  m_grass.SetOwner(this);
  m_shores.SetLandscape(this);
  m_lockVis.Init("lockVis", "0", CVar::kBool, 1);
  for (auto& list : m_visibleItemLists) list.reserve(kVisibleItemRoom);
  IRenderer* renderer = CurrentRenderer();
  if (renderer) m_cellGroupIndexBuffer = renderer->CreateIndexBuffer(kCellGroupIndexRoom, 0);
  EngineConfig* cfg = Config();
  // Shaders are left out only when the fixed-function setting is on. Without a configuration they
  // are loaded, as if it were off.
  if (renderer && !(cfg && cfg->r_enableFFP.GetBool())) {
    int first = 0;
    for (const ShaderGroup& group : kShaderGroups) {
      bool failed = false;
      for (int i = first; i < group.end; ++i) {
        const ShaderFile& s = kShaderFiles[i];
        m_shaders[i] = renderer->LoadShader(CStr("%data_engine%/shaders/landscape/") + CStr(s.file), CStr(s.entry),
                                            s.profile);
        // A failed shader does not stop the loop: the rest of the group is still loaded, its own
        // slot stays null, and the group is reported once however many failed.
        failed = failed || !m_shaders[i];
      }
      if (failed) Say(__LINE__, group.message);
      first = group.end;
    }
  }
  if (IConsole* console = cfg ? cfg->GetConsole() : nullptr) {
    console->RegisterVariable(&m_lockVis, this);
    // Remembers that the console really took the variable, so the destructor unregisters only what
    // was registered.
    m_lockVisRegistered = true;
  }
  FillCellGroupIndices();
  ProfilerStack* profilers = GetSceneProfilers();
  for (int i = 0; i < 4; ++i)
    m_profilers[i] = profilers ? profilers->AddProfiler(kProfilerNames[i], 30, 5.0, 0) : ProfilerStack::kAddFailed;
  if (NameRegistry* registry = GetSceneNameRegistry()) m_physicObjsInCells = int(registry->GetIndex("PhysicObjs in cells"));
}

// The copy starts empty: no shaders, no console variable, no index buffer, no profilers of its
// own (each construction would add four more entries to the application's profiler stack).
Landscape::Landscape(const Landscape& other) : SgNode(other), IConHandler() {
  // Links the copy's grass and shores to the copy; they must not refer to the source terrain,
  // which may be destroyed first.
  m_grass.SetOwner(this);
  m_shores.SetLandscape(this);
  m_lockVis.Init("lockVis", "0", CVar::kBool, 1);
  for (auto& list : m_visibleItemLists) list.reserve(kVisibleItemRoom);
  // Marks the slots as holding no profiler. Left at another value, they could name entries that
  // belong to a different terrain.
  for (unsigned& p : m_profilers) p = ProfilerStack::kAddFailed;
  if (NameRegistry* registry = GetSceneNameRegistry()) m_physicObjsInCells = int(registry->GetIndex("PhysicObjs in cells"));
}

Profiler* Landscape::GetGrassProfiler() const {
  ProfilerStack* profilers = GetSceneProfilers();
  return profilers ? profilers->GetProfiler(m_profilers[3]) : nullptr;
}

// The map's data goes first through Unload, then the objects that live as long as the node.
// Without a renderer the buffer handles are only forgotten.
Landscape::~Landscape() {
  Unload();
  IRenderer* renderer = CurrentRenderer();
  if (renderer) {
    if (m_cellGroupIndexBuffer >= 0) renderer->ReleaseIndexBuffer(m_cellGroupIndexBuffer);
    if (m_waterVertexBuffer >= 0) renderer->ReleaseVertexBuffer(m_waterVertexBuffer);
  }
  m_cellGroupIndexBuffer = -1;
  m_waterVertexBuffer = -1;
  if (m_lockVisRegistered) {
    EngineConfig* cfg = Config();
    // The console was given the address of a member of this object, so it has to let go of it
    // before the memory disappears.
    if (IConsole* console = cfg ? cfg->GetConsole() : nullptr) console->UnregisterVariable(&m_lockVis);
    m_lockVisRegistered = false;
  }
  // Placeholder: the rendering units keep no renderer objects in the node yet.
  for (void*& object : m_renderObjects) object = nullptr;
  for (IRendererShader*& shader : m_shaders) {
    // The node gives back its reference through the shader itself, so this needs no renderer.
    // Slots that failed to load or were skipped are null.
    if (shader) shader->Release();
    shader = nullptr;
  }
}

// An index outside the table gives null, so a caller can walk upward from 0 until it meets null.
const Landscape::ShaderEntry* Landscape::GetShaderEntry(int index) {
  return index >= 0 && index < kShaderCount ? &kShaderFiles[index] : nullptr;
}

// The caller receives a new node and has to take over its lifetime. What it lacks compared with
// the source is described at the copy constructor.
Object* Landscape::Clone() const { return new Landscape(*this); }

int Landscape::OnConsoleCommand(int, ConsoleArgs*) { return 0; }
bool Landscape::OnConsoleVariable(CVar*, ConsoleArgs*) { return false; }

// The 1 is fixed and says nothing about how BuildCollision went.
int Landscape::CreateCollision() {
  BuildCollision();
  return 1;
}

void Landscape::ToggleWireframe() {
  // The value is set as text, the opposite of the current state. Without a configuration the call
  // does nothing.
  if (EngineConfig* cfg = Config()) cfg->lsWireframe.SetFromText(cfg->lsWireframe.GetBool() ? "0" : "1", true);
}

void Landscape::RecalculateLighting() {
  World* world = m_world ? m_world : GetClientWorld();
  // The sun direction is refreshed first so that ApplyLightMap works after the update. With no
  // world the light map is still applied.
  if (world) world->UpdateSunDirection();
  ApplyLightMap();
}

// Only the shore waves advance with time here.
void Landscape::UpdateLandscape(float dt) { m_shores.UpdateWaves(dt); }

}  // namespace tln
