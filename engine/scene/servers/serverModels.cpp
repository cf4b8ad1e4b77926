/*
 * Loads model descriptions on demand and draws the visible model nodes pass by pass. RenderList
 * picks the renderers of a pass, lets PreparePass set the effects, then Offer hands each node's
 * meshes to every renderer that accepts the node. The scene pass gathers for scene, fur and glow
 * at once but draws only the scene records; fur waits for a RenderList call with kPassFur and glow
 * for RenderPass. Lighting colours, fog terms and m_lightViewProj are members shared by the
 * passes, so the set-up of a pass must come before its batch copies them.
 */
#include "engine/scene/servers/serverModels.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <strings.h>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/Timer.h"
#include "engine/file/DataPath.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\serverModels";
// The name has no folder to derive a path from, so Init gives the item kBoxFile explicitly and
// LoadItem skips the derivation.
constexpr const char kBoxName[] = "BOX_MODEL";
constexpr const char kBoxFile[] = "%data_engine%/data/models/crvdGizmo/error/model.xml";

struct ProfilerEntry {
  const char* name;
  int frames;
  double limit;
};
// Indexed by the kProf enum of the header: row 0 is kProfRenderTime, row 8 kProfRenderMeshBlock.
// Both must keep the same order and length, because Init walks kProfilerCount rows.
constexpr ProfilerEntry kProfilerEntries[] = {
    {"ModelsServer: render time", 30, 20.0},       {"ModelsServer: prepare to render", 8, 5.0},
    {"ModelsServer: just render", 15, 10.0},       {"ModelsServer: mesh cycle render", 22, 15.0},
    {"ModelsServer: mesh block check", 3, 0.0},    {"ModelsServer: render state change", 3, 0.0},
    {"ModelsServer: rs change(ApplyMaterial)", 3, 0.0}, {"ModelsServer: render mesh", 8, 6.0},
    {"ModelsServer: render mesh block", 8, 6.0},
};
// One name for each of the kCounterCount slots, looked up by position in Init.
constexpr const char* kCounterNames[] = {"MaterialCounter", "MeshesCounter", "UniqueModelsCounter", "SgNodesCounter",
                                         "Num Lighted SgNodes"};

EngineConfig* Config() { return g_Kernel && g_Kernel->m_engineCfg ? g_Kernel->m_engineCfg : nullptr; }

// Integer variables count as on above 0, boolean ones by their flag (CVar::GetBool).
int IntOf(CVar EngineConfig::*var, int fallback) {
  // The fallback counts only while there is no kernel or no config; a variable that exists answers
  // for itself, even with 0.
  EngineConfig* cfg = Config();
  return cfg ? (cfg->*var).GetInt() : fallback;
}
bool BoolOf(CVar EngineConfig::*var, bool fallback) {
  EngineConfig* cfg = Config();
  return cfg ? (cfg->*var).GetBool() : fallback;
}

SceneWorld* ClientWorld() { return GetSceneWorld(); }
bool RenderingCubeMap() {
  const SceneWorld* world = ClientWorld();
  return world && world->IsRenderingCubeMap();
}

void Fill(float* out, float value, int count) {
  for (int i = 0; i < count; ++i) out[i] = value;
}

// Placeholder: the terrain's clouds shadow matrix is the identity and the world's handle 17 is
// -1 until the clouds' shadow lands; the caster and receiver set-ups set nothing.
Matrix44 TerrainShadowTextureMatrix() { return Matrix44(); }
// A negative handle makes the receivers' set-up bind the renderer's default texture instead.
int TerrainShadowTexture() { return -1; }
int WorldRenderHandle17() { return -1; }

// The server's own renderers came from the renderer creators.
void DestroyModelsRender(IModelsRender* render) { delete static_cast<ModelsRender*>(render); }

// Nodes lie far apart in memory and the list runs nearest first, not in memory order: the
// node some places ahead is fetched while this one is offered.
constexpr int kPrefetchAhead = 8;
void Prefetch(const SgNode* node) {
  if (!node) return;
  const char* bytes = reinterpret_cast<const char*>(node);
  // One hint per 64 bytes of a model node's size. The node's class is not known yet, which does no
  // harm: a prefetch reads no value and does not fault on a bad address.
  for (size_t at = 0; at < sizeof(SgModelNode); at += 64) __builtin_prefetch(bytes + at);
}

bool StartsWith(const CStr& text, const char* prefix) {
  return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// ---- items ----

cGameModelInternal::~cGameModelInternal() { delete description; }

void cGameModelInternal::Unload() {
  // Going back to kNotLoaded also lifts kFailed, so the next request for the description tries the
  // file again.
  delete description;
  description = nullptr;
  state = kNotLoaded;
}

// ---- the server ----

ModelsServer::ModelsServer() {
  if (MaterialManager* materials = MaterialManager::Get()) materials->Init();
  // Indexed by renderer slot, so the order must follow the kSceneRender .. kFurRender enum. The
  // caster creator stands twice because dynamic and static casters each gather into a renderer of
  // their own.
  ModelsRender* (*const creators[kRenderCount])() = {&CreateModelsRender,
                                                     &CreateModelsShadowReceiverRender,
                                                     &CreateModelsShadowCasterRender,
                                                     &CreateModelsShadowCasterRender,
                                                     &CreateModelsGlowRender,
                                                     &CreateModelsFurRender};
  for (int slot = 0; slot < kRenderCount; ++slot) {
    m_renders[slot] = creators[slot]();
    // The destroy function is kept per slot because ReplaceRenderer can bring in a renderer that
    // is not a ModelsRender, for which the cast in DestroyModelsRender would be wrong.
    m_destroy[slot] = &DestroyModelsRender;
  }
}

ModelsServer::~ModelsServer() {
  // Tear-down runs in reverse of the constructor: the renderers go first, the materials are
  // cleared after them.
  for (int slot = 0; slot < kRenderCount; ++slot) {
    if (m_renders[slot] && m_destroy[slot]) m_destroy[slot](m_renders[slot]);
    m_renders[slot] = nullptr;
  }
  if (MaterialManager* materials = MaterialManager::Get()) materials->Clear();
  DataServer::Release();
}

IModelsRender* ModelsServer::GetRenderer(int slot) const {
  return slot >= 0 && slot < kRenderCount ? m_renders[slot] : nullptr;
}

void ModelsServer::ReplaceRenderer(int slot, IModelsRender* render, void (*destroy)(IModelsRender*)) {
  // With a slot out of range the new renderer is not taken and stays the caller's.
  if (slot < 0 || slot >= kRenderCount) return;
  // The old renderer is destroyed before the new one is stored, so render must be a different
  // object. A null destroy function means the slot does not own its renderer and never deletes it.
  if (m_renders[slot] && m_destroy[slot]) m_destroy[slot](m_renders[slot]);
  m_renders[slot] = render;
  m_destroy[slot] = destroy;
}

bool ModelsServer::Init() {
  DataServer::Init();
  // The box has to be the first item added, since other code counts on it at handle 0.
  auto* box = new (std::nothrow) cGameModelInternal();
  if (box) {
    box->name = CStr(kBoxName);
    box->file = CStr(kBoxFile);
    box->useCount = 1;
    // Loaded before it is added, so a box that fails never enters the list. Init still returns
    // true then, and the server runs without the fallback.
    if (!LoadItem(box)) {
      ServerLog(kSource, __LINE__, CStr("Error: Can't create BOX model!!! from ") + box->file);
      delete box;
    } else if (!AddItem(box)) {
      // The list did not take the item, so it is still owned here.
      delete box;
    }
  }
  for (int i = 0; i < kProfilerCount; ++i) {
    // Only empty slots are filled, so a second Init keeps the profilers it already has.
    if (!m_profilers[i])
      m_profilers[i] = AddServerProfiler(kProfilerEntries[i].name, kProfilerEntries[i].frames, kProfilerEntries[i].limit);
  }
  if (NameRegistry* counters = GetSceneNameRegistry()) {
    for (int i = 0; i < kCounterCount; ++i) {
      if (!m_counters[i]) m_counters[i] = counters->Lookup(kCounterNames[i]);
    }
  }
  // No frame has been prepared yet, so this normally publishes the member's starting value of 0.8
  // per channel.
  PublishSunDiffuse();
  return true;
}

int ModelsServer::GetItemParam(int handle, int id, void* out) {
  if (id != kParamDescription) {
    DataServer::GetItemParam(handle, id, out);
    return 0;
  }
  // The base's step (an item not loaded yet loads) on the item looked up once: every model
  // node asks this once per pass.
  auto* item = static_cast<cGameModelInternal*>(PeekItem(handle));
  if (item && item->state == Model::kNotLoaded) LoadItem(item);
  // Callers check the handle; one outside the list answers nothing rather than reading past it.
  if (!item || !out) return 0;
  *static_cast<cGameModel**>(out) = item->state == Model::kLoaded ? item->description : nullptr;
  // 1 means the handle was good, not that a model is there: a failed item also answers 1, with a
  // null description. Callers have to check both.
  return 1;
}

int ModelsServer::QueryItemParam(int handle, int id, int value) {
  return DataServer::QueryItemParam(handle, id, value) != 0 ? 1 : 0;
}

bool ModelsServer::AcceptsItemName(const CStr& name) {
  // The search for a dot turns away a bare "xml", which has no extension.
  return std::strchr(name.c_str(), '.') && NameExtension(name) == "xml";
}

// Moves an item from kNotLoaded to kLoaded or kFailed. The path is settled first (derived,
// checked, prefixed, moved to the exported copy) and stored in the item, and only then is the
// description read.
bool ModelsServer::LoadItem(Model* model) {
  auto* item = static_cast<cGameModelInternal*>(model);
  if (!item) return false;
  if (item->state == Model::kLoaded) return true;
  // A failed model is not tried again.
  if (item->state == Model::kFailed) return false;
  // Only an item without a file takes its path from its name. Once the path is stored below, a
  // load after Unload starts from that path and derives nothing.
  const bool derived = item->file.IsEmpty();
  CStr file = derived ? item->name : item->file;
  if (derived) NormalizePath(file);
  // Checked for given and derived paths alike, before any file is opened. The refused item becomes
  // kFailed, so it is logged once and not on every request.
  if (fs::LeavesDataFolder(file)) {
    ServerLog(kSource, __LINE__,
              CStr("[ModelsServer error] model refused, its path leaves the data folder: ") + file);
    item->state = Model::kFailed;
    return false;
  }
  if (derived) {
    // Names that already start at a data root stay as they are; others are taken relative to the
    // models folder. "hut/model.xml" becomes "data/models/hut/model.xml", while "data/fx/a.xml" is
    // kept. A path under five characters cannot hold "data/".
    if (file.Length() < 5 || (!StartsWith(file, "%data_engine%/") && !StartsWith(file, "data/")))
      file = CStr("data/models/") + file;
    item->file = file;
  }
  // The answer does not matter here: either way item->file names the file to load.
  FindExportedFile(item);
  delete item->description;
  item->description = new (std::nothrow) cGameModel();
  if (item->description && item->description->LoadFromXml(CStr(item->file), false)) {
    item->state = Model::kLoaded;
    return true;
  }
  // A half-read description is dropped, which keeps the rule that an item has a description only
  // while it is kLoaded.
  delete item->description;
  item->description = nullptr;
  item->state = Model::kFailed;
  return false;
}

bool ModelsServer::FindExportedFile(Model* item) {
  if (!item) return false;
  const char* text = item->file.c_str();
  const char* slash = std::strrchr(text, '/');
  // Without a slash, or with the only one in front, there is no folder to look beneath.
  if (!slash || slash == text) return false;
  const size_t pos = static_cast<size_t>(slash - text);
  // The length test keeps the eight-character look back inside the string. Stopping here also
  // keeps a reload from nesting the folder twice, as the stored path may already be the exported
  // one.
  if (pos >= 8 && strncasecmp(slash - 8, "exported", 8) == 0) return false;
  // "data/models/hut/model.xml" gives "data/models/hut/exported/model.xml".
  const CStr candidate = CStr(std::string(text, pos).c_str()) + CStr("/exported/") + CStr(slash + 1);
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!files) return false;
  std::unique_ptr<fs::FileStream> stream(files->CreateStream());
  // Opened only to learn whether the file is there; it is closed at once and LoadFromXml opens it
  // by path.
  if (!stream || !stream->Open(candidate, fs::IFileStream::kModeRead)) return false;
  stream->Close();
  item->file = candidate;
  return true;
}

// ---- lighting and pass set-up ----

void ModelsServer::UnpackColour(uint32_t argb, float out[3]) {
  // 0xFF804000 gives 128/255, 64/255 and 0, about 0.50, 0.25 and 0.
  out[0] = static_cast<float>((argb >> 16) & 0xFFu) / 255.0f;
  out[1] = static_cast<float>((argb >> 8) & 0xFFu) / 255.0f;
  out[2] = static_cast<float>(argb & 0xFFu) / 255.0f;
}

void ModelsServer::UpdateLighting() {
  SceneWorld* world = ClientWorld();
  // The weather colours need a world, the lighting switch on and at least one weather state; if
  // one is lacking, the fixed set below applies.
  if (world && m_lightingEnabled && world->GetWeatherStateCount() > 0) {
    UnpackColour(world->GetAmbientColor(), m_ambient);
    UnpackColour(world->GetDiffuseColor(), m_diffuse);
    UnpackColour(world->GetPlantColor(), m_plant);
    UnpackColour(world->GetFogColor(), m_fogColour);
    UnpackColour(world->GetShadowColor(), m_shadowColour);
    world->GetFogTerm(m_fogTerm);
    PublishSunDiffuse();
    return;
  }
  // Every value the weather branch writes is written here too, so nothing of an earlier weather
  // stays behind.
  Fill(m_ambient, 0.35f, 3);
  Fill(m_diffuse, 0.75f, 3);
  Fill(m_plant, 0.7f, 3);
  Fill(m_shadowColour, 0.3f, 3);
  Fill(m_fogColour, 0.0f, 3);
  m_fogTerm[0] = 0.1f;
  m_fogTerm[1] = 49.0f;
  m_fogTerm[2] = 500.0f;
  m_fogTerm[3] = 0.1f;
  PublishSunDiffuse();
}

void ModelsServer::PublishSunDiffuse() const {
  // The per-object block puts it back on models drawn without the sun's diffuse colour.
  for (int i = 0; i < 3; ++i) g_modelSunDiffuse[i] = m_diffuse[i];
}

void ModelsServer::SetLightingParams(IEffect* effect) {
  if (!effect) return;
  const struct {
    int number;
    const float* value;
  } colours[] = {{36, m_ambient}, {37, m_diffuse}, {38, m_plant}, {41, m_shadowColour}, {46, m_fogColour}};
  for (const auto& c : colours) {
    if (effect->HasParameter(c.number)) effect->SetVector3(c.number, c.value);
  }
  // The fog term has four components, so it cannot go through the table of three-component
  // colours.
  if (effect->HasParameter(47)) effect->SetVector(47, m_fogTerm);
  if (effect->HasParameter(35)) {
    // The time of the frame's start, not the present moment, so all effects set within one frame
    // get the same value.
    const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    effect->SetFloat(35, timer ? static_cast<float>(timer->GetFrameStartTimeSec()) : 0.0f);
  }
}

// Works on the kind of the pass as RenderList received it. Kinds without a case, such as glow,
// need no set-up and still answer 1.
int ModelsServer::PreparePass(int kind) {
  MaterialManager* materials = MaterialManager::Get();
  SceneWorld* world = ClientWorld();
  switch (kind) {
    case kPassScene: {
      UpdateLighting();
      if (!world) break;
      const bool receive = IntOf(&EngineConfig::dsShadows, 2) > 0;
      IEffect* effect = materials ? materials->GetMaterialEffect(0) : nullptr;
      if (effect) {
        effect->SetTechnique(materials->SelectTechnique(0, 0, receive ? 2 : 0, 1));
        SetLightingParams(effect);
      }
      if (SceneGraph* sg = world->GetSceneGraph()) sg->ApplySunLight();
      if (receive && effect) {
        m_receiverShadowTexture = WorldRenderHandle17();
        if (effect->HasParameter(24)) effect->SetTexture(24, &m_receiverShadowTexture);
      }
      // Each shader's effect keeps its own values, so the other materials' effects take the
      // lighting (and the receivers' shadow target) too; without it they draw unlit.
      if (materials) {
        materials->ForEachShaderEffect([&](IEffect* other) {
          // This one took its values above, before the loop.
          if (other == effect) return;
          SetLightingParams(other);
          if (receive && other->HasParameter(24)) other->SetTexture(24, &m_receiverShadowTexture);
        });
      }
      break;
    }
    case kPassDynamicCasters:
    case kPassStaticCasters:
      // Casters draw with the light's own view-projection. Without a world the matrix of the
      // previous set-up stays.
      if (world) m_lightViewProj = world->GetShadowLightViewProj();
      break;
    case kPassReceivers: {
      if (!world) break;
      // The same member now holds the matrix for looking up the shadow texture, so its meaning
      // depends on the pass last prepared.
      m_lightViewProj = world->GetShadowTexMatrix();
      world->GetRenderHandle16(&m_receiverShadowTexture);
      IEffect* effect = materials ? materials->GetUtilityEffect(kPassReceivers) : nullptr;
      if (!effect) break;
      if (effect->HasParameter(8)) {
        const Matrix44 terrain = TerrainShadowTextureMatrix();
        effect->SetMatrix(8, &terrain);
      }
      if (effect->HasParameter(24)) effect->SetTexture(24, &m_receiverShadowTexture);
      if (effect->HasParameter(26)) {
        int texture = TerrainShadowTexture();
        // The clouds' texture is used only when it exists and lsCloudsEnable is above 1. Otherwise
        // the default texture is bound, or -1 when there is no renderer.
        if (texture < 0 || IntOf(&EngineConfig::lsCloudsEnable, 0) <= 1) {
          IRenderer* renderer = ServerRenderer();
          texture = renderer ? renderer->GetDefaultTexture(0) : -1;
        }
        effect->SetTexture(26, &texture);
      }
      break;
    }
    case kPassFur: {
      IEffect* effect = materials ? materials->GetUtilityEffect(kPassFur) : nullptr;
      // The fog term is the one the last UpdateLighting left; the fur pass does not refresh it.
      if (effect && effect->HasParameter(47)) effect->SetVector(47, m_fogTerm);
      break;
    }
    default:
      break;
  }
  return 1;
}

int ModelsServer::PrepareFrame(const VisibleNodeLists* /*lists*/, const Matrix44* lightViewProj) {
  Span(kProfRenderTime, true);
  UpdateLighting();
  // A null matrix keeps the one already held.
  if (lightViewProj) m_lightViewProj = *lightViewProj;
  Span(kProfRenderTime, false);
  return 1;
}

// ---- drawing ----

void ModelsServer::Span(int profiler, bool start) const {
  // The slots are null until Init fills them, and a span on a null slot does nothing.
  if (Profiler* p = m_profilers[profiler]) {
    if (start)
      p->Start();
    else
      p->Stop();
  }
}

void ModelsServer::FillBatchDefaults(ModelRenderBatch& batch) const {
  // kind, alphaRef, node and model are not set here; the caller fills them per pass or per node.
  // The second arguments below are the settings used without a config.
  batch.lightViewProj = m_lightViewProj;
  batch.reserved = -1.0f;
  batch.hardwareSkinning = BoolOf(&EngineConfig::g_hardwareSkinning, true) ? 1 : 0;
  batch.receiveShadows = IntOf(&EngineConfig::dsShadows, 2) > 0 ? 1 : 0;
  batch.dynamicLight = BoolOf(&EngineConfig::g_dynamicLight, true) ? 1 : 0;
  batch.dynamicLightHQ = BoolOf(&EngineConfig::g_dynamicLightHighQuality, false) ? 1 : 0;
  batch.staticLight = BoolOf(&EngineConfig::g_staticLight, true) ? 1 : 0;
  batch.lightMaps = BoolOf(&EngineConfig::g_lightMaps, true) ? 1 : 0;
  batch.shadowVariant = 0;
}

int ModelsServer::NodeAlphaRef(SgNode* node, int alphaTestWorld) {
  int value = -1;
  if (!node->GetParam(SgModelNode::kParamAlphaTest, &value) || value == -1) return alphaTestWorld;
  return value;
}

int ModelsServer::NodeAlphaRef(const SgModelNode* node, int alphaTestWorld) {
  const int value = node->GetRenderParam(SgModelNode::kParamAlphaTest);
  return value == -1 ? alphaTestWorld : value;
}

// Inline: the scene pass offers each node three times.
inline void ModelsServer::Offer(IModelsRender* render, int passKind, SgModelNode* node, ModelRenderBatch& batch) {
  // A refusal leaves the batch untouched. The batch is shared by all targets of a node, so what
  // one PrepareNode writes is still there for the next target.
  if (!render || !render->AcceptNode(node, passKind)) return;
  batch.kind = passKind;
  render->PrepareNode(node, &batch);
  node->SubmitMeshesToRender(render, nullptr, &batch);
}

void ModelsServer::RenderList(const VisibleNodeLists& lists, int kind, int classIndex, float /*dt*/, double /*now*/) {
  IRenderer* renderer = ServerRenderer();
  const int alphaTestWorld = IntOf(&EngineConfig::alphaTestWorld, 32);
  // The fur records were gathered by the scene pass, so the node lists are not read here; Reset
  // then empties the renderer for the next frame.
  if (kind == kPassFur) {
    IModelsRender* fur = m_renders[kFurRender];
    if (renderer) {
      renderer->PushRenderState(2);
      renderer->SetAlphaRef(0);
      renderer->PushDepthMode(2);
    }
    PreparePass(kPassFur);
    if (fur) {
      fur->Render();
      fur->Reset();
    }
    if (renderer) {
      renderer->PopRenderState();
      renderer->PopDepthMode();
    }
    return;
  }
  struct Target {
    IModelsRender* render;
    int passKind;
  };
  // Slot 0 is the renderer drawn at the end of this call; later ones only gather. The scene
  // renderer must therefore come first.
  Target targets[3] = {};
  int targetCount = 0;
  ModelRenderBatch batch;
  FillBatchDefaults(batch);
  batch.kind = kind;
  const bool cube = RenderingCubeMap();
  switch (kind) {
    case kPassScene:
      targets[targetCount++] = {m_renders[kSceneRender], kPassScene};
      targets[targetCount++] = {m_renders[kFurRender], kPassFur};
      if (IntOf(&EngineConfig::g_glow, 3) != 0 && !cube) targets[targetCount++] = {m_renders[kGlowRender], kPassGlow};
      break;
    case kPassDynamicCasters:
    case kPassStaticCasters: {
      int passKind = kind;
      if (ClientWorld()) {
        batch.shadowVariant = cube ? 1 : 0;
        // Only the pass kind changes for superposition shadows; the nodes still go to the dynamic
        // caster renderer. Cube map faces keep the plain kind and use shadow variant 1.
        if (kind == kPassDynamicCasters && !cube && BoolOf(&EngineConfig::dsSuperpositionShadows, false))
          passKind = kPassSuperpositionCasters;
      }
      targets[targetCount++] = {m_renders[kind == kPassDynamicCasters ? kDynamicCasterRender : kStaticCasterRender],
                                passKind};
      break;
    }
    case kPassReceivers:
      targets[targetCount++] = {m_renders[kReceiverRender], kPassReceivers};
      break;
    default:
      // Leaves before the first Span, so no profiler is left running. Glow ends here, as
      // RenderPass draws it.
      return;
  }
  Span(kProfPrepare, true);
  PreparePass(kind);
  // Copied again because PreparePass may have replaced the matrix that FillBatchDefaults took.
  batch.lightViewProj = m_lightViewProj;
  const uint8_t receiveShadows = batch.receiveShadows;
  const uint8_t lightMaps = batch.lightMaps;
  const Class& modelClass = SgModelNode::StaticClass();
  if (classIndex >= 0 && classIndex < VisibleNodeLists::kClassCount) {
    const VisibleNode* list = lists.classLists[classIndex];
    const int count = lists.classCounts[classIndex];
    // The count is held to the list's capacity so that the loop stays inside the array.
    const int n = count < VisibleNodeLists::kListCapacity ? count : VisibleNodeLists::kListCapacity;
    // Each node's memory is asked for in steps, the node first, then its block, then its arrays.
    // Whether a node is a model node is asked once, when its block is asked for, and kept in a
    // ring until the node is offered.
    static_assert((kPrefetchAhead & (kPrefetchAhead - 1)) == 0);
    SgModelNode* models[kPrefetchAhead] = {};
    const auto modelAt = [&](int at) -> SgModelNode* {
      SgNode* node = at < n ? list[at].node : nullptr;
      return node && node->IsKindOf(&modelClass) ? static_cast<SgModelNode*>(node) : nullptr;
    };
    // The loop fills slots from four places ahead, so nodes 0 to 3 have to be looked up beforehand
    // or they would never be offered.
    for (int i = 0; i < kPrefetchAhead / 2 && i < n; ++i) models[i] = modelAt(i);
    for (int i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n) Prefetch(list[i + kPrefetchAhead].node);
      // At i = 5 the memory of node 13 is fetched, node 9 goes into slot 1, node 7 has its arrays
      // fetched and node 5 is offered. Slot 1 held node 1, which is already done, so eight slots
      // are enough.
      SgModelNode*& ahead = models[(i + kPrefetchAhead / 2) % kPrefetchAhead];
      // Past the end of the list this stores null, which clears the old entry so that no earlier
      // node is prefetched again.
      ahead = modelAt(i + kPrefetchAhead / 2);
      if (ahead) {
        ahead->PrefetchDrawState();
        ahead->PrefetchLights();
      }
      if (const SgModelNode* nearer = models[(i + kPrefetchAhead / 4) % kPrefetchAhead]) {
        nearer->PrefetchDrawArrays();
        nearer->PrefetchLightArrays();
      }
      SgModelNode* node = models[i % kPrefetchAhead];
      if (!node) continue;
      batch.alphaRef = NodeAlphaRef(node, alphaTestWorld);
      // The model is looked up afresh for each node.
      batch.node = nullptr;
      batch.model = nullptr;
      // A renderer's PrepareNode may have cleared these for the node before.
      batch.receiveShadows = receiveShadows;
      batch.lightMaps = lightMaps;
      for (int t = 0; t < targetCount; ++t) Offer(targets[t].render, targets[t].passKind, node, batch);
    }
  }
  // Blended nodes also cast and receive shadows, so these passes take them from their own list.
  // They have a single target, which is why slot 0 is enough.
  if (kind != kPassScene) {
    for (int i = 0; i < lists.blendedCount && i < VisibleNodeLists::kListCapacity; ++i) {
      SgNode* node = lists.blendedList[i].node;
      // The blended list mixes classes; the index test leaves each node to the call for its own
      // class, so it is not offered once per class.
      if (!node || SceneClassIndex(node->GetClass()) != classIndex || !node->IsKindOf(&modelClass)) continue;
      batch.alphaRef = NodeAlphaRef(node, alphaTestWorld);
      batch.receiveShadows = receiveShadows;
      batch.lightMaps = lightMaps;
      batch.node = nullptr;
      batch.model = nullptr;
      Offer(targets[0].render, targets[0].passKind, static_cast<SgModelNode*>(node), batch);
    }
  }
  Span(kProfPrepare, false);
  Span(kProfJustRender, true);
  // Fur and glow records of the scene pass wait for their own passes.
  if (IModelsRender* first = targets[0].render) {
    first->Render();
    first->Reset();
  }
  Span(kProfJustRender, false);
  // Puts the world's value back after draws that may have used a node's own alpha reference.
  if (renderer) renderer->SetAlphaRef(alphaTestWorld);
}

void ModelsServer::RenderItem(int handle, void* params) {
  // sg_drawNodes at 0 turns off this single-node path altogether.
  if (IntOf(&EngineConfig::sg_drawNodes, 1) == 0) return;
  if (handle < 0) {
    // The list commands are valid but need no work here, so they return without a message.
    if (handle != kBeginList && handle != kEndList && handle != kEndLoading)
      ServerLog(kSource, __LINE__, CStr("[ModelsServer error] RenderItem bad ServerHandle ") + CStr(std::to_string(handle).c_str()));
    return;
  }
  Span(kProfPrepare, true);
  const auto* item = static_cast<const ModelRenderItem*>(params);
  if (!item || item->mode != 0 || !item->node) {
    Span(kProfPrepare, false);
    return;
  }
  const int alphaTestWorld = IntOf(&EngineConfig::alphaTestWorld, 32);
  ModelRenderBatch batch;
  FillBatchDefaults(batch);
  batch.alphaRef = NodeAlphaRef(item->node, alphaTestWorld);
  batch.node = nullptr;
  batch.model = nullptr;
  // The same three offers as in the scene pass, but without PreparePass: the node draws with the
  // lighting and light matrix left by earlier set-up.
  Offer(m_renders[kSceneRender], kPassScene, item->node, batch);
  Offer(m_renders[kFurRender], kPassFur, item->node, batch);
  // Only gathered here; the glow record stays in its renderer until RenderPass.
  if (IntOf(&EngineConfig::g_glow, 3) != 0 && !RenderingCubeMap()) Offer(m_renders[kGlowRender], kPassGlow, item->node, batch);
  Span(kProfPrepare, false);
  Span(kProfJustRender, true);
  IRenderer* renderer = ServerRenderer();
  if (renderer) {
    renderer->PushRenderState(2);
    renderer->PushSurfaceMode(0);
  }
  if (IModelsRender* scene = m_renders[kSceneRender]) {
    scene->Render();
    scene->Reset();
  }
  if (renderer) renderer->PopSurfaceMode();
  IModelsRender* fur = m_renders[kFurRender];
  // Fur is drawn at once instead of waiting for its pass. The count test avoids the state changes
  // for a node that gave no fur.
  if (fur && fur->GetDrawCount() != 0) {
    if (renderer) {
      renderer->SetAlphaRef(0);
      renderer->PushDepthMode(2);
    }
    fur->Render();
    fur->Reset();
    if (renderer) {
      renderer->PopDepthMode();
      // The zero reference was for fur alone; later draws expect the world's value.
      renderer->SetAlphaRef(alphaTestWorld);
    }
  }
  if (renderer) renderer->PopRenderState();
  Span(kProfJustRender, false);
}

bool ModelsServer::RenderPass(int /*pass*/) {
  if (IModelsRender* glow = m_renders[kGlowRender]) {
    glow->Render();
    glow->Reset();
  }
  return true;
}

int ModelsServer::GetPassItemCount(int /*pass*/) {
  IModelsRender* glow = m_renders[kGlowRender];
  // Ask before RenderPass, which resets the glow renderer once it has drawn.
  return glow ? glow->GetDrawCount() : 0;
}

// ---- nodes ----

void ModelsServer::RegisterNode(SgNode* node) {
  // Without a current scene graph nothing is registered, and UnregisterNode likewise does nothing.
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(node);
}

void ModelsServer::UnregisterNode(SgNode* node) {
  if (SceneGraph* sg = GetSceneGraph()) sg->RemoveFromThinkList(node);
}

SgNode* ModelsServer::CreateNode(int item) {
  SgNode* node = NewSceneNode("SgModelNode");
  // The handle is passed by address, as SetParam takes its values through a pointer.
  if (node) node->SetParam(SgModelNode::kParamModel, &item);
  return node;
}

SgNode* ModelsServer::CreateNodeFromState(const void* saved, size_t size) {
  SgNode* node = NewSceneNode("SgModelNode");
  // No model handle is set as in CreateNode; what the node shows is left to the saved state.
  if (node) node->LoadFromMemory(saved, size, nullptr);
  return node;
}

}  // namespace tln
