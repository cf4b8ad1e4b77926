/*
 * Serves the light types, the list of live light nodes and the drawing of lights onto the terrain.
 * The constructor fills an attenuation texture with one row per type, and Init gives each type the
 * coordinate of its row. Nodes join and leave the list through the register calls, and a parameter
 * query picks out those that reach a given node. Drawing is a bracket: a begin handle sets the
 * render state, one call per light follows, and an end handle restores the state.
 */
#include "engine/scene/servers/serverLights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\serverLights";

// Null for a null node or one of another class, so callers need a single test.
SgLightNode* AsLight(SgNode* node) {
  return node && node->IsKindOf(&SgLightNode::StaticClass()) ? static_cast<SgLightNode*>(node) : nullptr;
}

}  // namespace

LightsServer::LightsServer() {
  m_profiler = AddServerProfiler("light", 10, 5.0);
  // Without a kernel or a configuration this is false, so the texture is still built.
  const bool ffp = g_Kernel && g_Kernel->m_engineCfg && g_Kernel->GetEngineCfg().r_enableFFP.GetBool();
  if (!ffp) BuildAttenuationTexture();
}

LightsServer::~LightsServer() {
  Release();
  if (m_attenuation >= 0) {
    // The renderer may already be gone at this point; then only the stored id is reset.
    if (IRenderer* renderer = ServerRenderer()) renderer->ReleaseTexture(&m_attenuation);
  }
  m_attenuation = -1;
}

// One 16-bit sample of the falloff 65535 / (1 + x * x), where x grows evenly along the row and its
// step grows with the row number. In row 0 the root is 16, so x runs from 0 towards 16 and the
// value falls from 65535 towards 255; in row 3 the root is 32 and the value falls towards 63.
unsigned LightsServer::AttenuationValue(int row, int texel) {
  // The curve itself never reaches zero, so the last texel is forced to 0 to end the falloff in
  // darkness.
  if (texel == kTextureWidth - 1) return 0;
  const float s = std::ceil(std::sqrt(static_cast<float>((row + 1) * 256))) / static_cast<float>(kTextureWidth);
  const float x = static_cast<float>(texel) * s;
  const float v = 65535.0f / (1.0f + x * x);
  return static_cast<unsigned>(std::clamp(v, 0.0f, 65535.0f));
}

// The id reaches m_attenuation only after every row is written; each earlier return leaves the
// member as it was.
void LightsServer::BuildAttenuationTexture() {
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  int texture = -1;
  if (!renderer->CreateTexture(&texture, CStr("LightsAttenuation"), kTextureWidth, kTypes, 32, 0) || texture < 0) return;
  int pitch = 0;
  auto* bits = static_cast<uint8_t*>(renderer->LockTexture(&texture, 32, &pitch));
  // Rows go where the lock says they start; a lock that gives no room makes no texture.
  if (!bits || pitch < kTextureWidth * 2) {
    // Unlock only if the lock gave a pointer; the release below is needed either way, as the
    // texture already exists.
    if (bits) renderer->UnlockTexture(&texture);
    ServerLog(kSource, __LINE__, CStr("LightsServer: cannot fill the attenuation texture"));
    renderer->ReleaseTexture(&texture);
    return;
  }
  for (int row = 0; row < kTypes; ++row) {
    // Rows are stepped by the pitch, which may be larger than the two bytes per texel that a row
    // fills.
    uint8_t* line = bits + static_cast<size_t>(row) * static_cast<size_t>(pitch);
    for (int j = 0; j < kTextureWidth; ++j) {
      const uint16_t v = static_cast<uint16_t>(AttenuationValue(row, j));
      std::memcpy(line + 2 * j, &v, 2);
    }
  }
  renderer->UnlockTexture(&texture);
  m_attenuation = texture;
}

bool LightsServer::Init() {
  DataServer::Init();
  for (int i = 0; i < kTypes; ++i) {
    auto* type = new LightModel();
    type->rowIndex = i;
    type->state = Model::kLoaded;
    // The centre of row i in a texture 16 rows high: 1/16 per row plus half a row, so row 0 gives
    // 0.03125 and row 3 gives 0.21875.
    type->rowCoordinate = static_cast<float>(i) * 0.0625f + 0.03125f;
    // Names count from 1 while rows count from 0: "light_1" uses row 0.
    type->name = CStr("light_") + CStr(i + 1);
    if (!AddItem(type)) delete type;
  }
  return true;
}

int LightsServer::GetItemParam(int handle, int id, void* out) {
  switch (id) {
    case kParamLightsOfNode: {
      // The handle plays no part in this query. Matches are appended to whatever the caller's list
      // already holds, and the result is 1 even when no light overlaps.
      auto* query = static_cast<LightQuery*>(out);
      if (!query || !query->node) return 0;
      const SgNode* node = query->node;
      for (SgLightNode* light : m_nodes) {
        if (SpheresOverlap(&light->GetBoundSphereCentre(), light->GetBoundSphereRadius(), &node->GetBoundSphereCentre(),
                           node->GetBoundSphereRadius()))
          query->lights.push_back(light);
      }
      return 1;
    }
    case 12305:
    case 12306:
    case 12308:
      return IsValidHandle(handle) ? 1 : 0;
    case kParamRowCoordinate: {
      auto* item = static_cast<LightModel*>(PeekItem(handle));
      if (!item || !out) return 0;
      // The caller's buffer must have room for one float.
      std::memcpy(out, &item->rowCoordinate, sizeof(float));
      return 1;
    }
    default:
      return DataServer::GetItemParam(handle, id, out);
  }
}

int LightsServer::QueryItemParam(int handle, int id, int value) {
  if (id == 12308) return IsValidHandle(handle) ? 1 : 0;
  return DataServer::QueryItemParam(handle, id, value);
}

// Two special handles open and close the list; any other call draws one light and relies on the
// state set by the opening one. Every push made at the start has its pop at the end, so a missing
// end call would leave the renderer's stacks unbalanced.
void LightsServer::RenderItem(int handle, void* params) {
  ProfilerScope timed(m_profiler);
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (handle == kBeginList) {
    BeginTerrainOverlay(renderer);
    renderer->SetAlphaTest(0);
    renderer->PushBlendMode(tln::IRenderer::kBlendAdditive);
    renderer->PushLightingMode(0);
    renderer->SetWorldTransform(Matrix44());
    return;
  }
  if (handle == kEndList) {
    EndTerrainOverlay(renderer);
    renderer->PopBlendMode();
    renderer->PopLightingMode();
    return;
  }
  auto* light = static_cast<LightRenderRecord*>(params);
  SceneGround* terrain = ServerTerrain();
  if (handle < 0 || !light || !terrain) return;
  const float h = terrain->GetGroundHeight(light->position[0], light->position[2], -1, true);
  // Skips a light whose sphere does not reach the ground height directly below or above it: with
  // radius 5, a height difference of 3 is drawn and one of 5 is not. The negated form also skips a
  // NaN.
  if (!(std::fabs(light->position[1] - h) < light->outerRadius)) return;
  // One negative component is enough to switch the blend operation. All three signs are then
  // flipped in the caller's record, so (-0.5, -0.2, 0) is drawn as (0.5, 0.2, 0).
  const bool darkens = light->colour[0] < 0.0f || light->colour[1] < 0.0f || light->colour[2] < 0.0f;
  if (darkens) {
    renderer->PushBlendOp(2);
    for (float& c : light->colour) c = -c;
  }
  const bool shadow = light->shadowTexture >= 0;
  if (shadow) {
    terrain->SetShaderPass(5);
    renderer->SetTexture(2, &light->shadowTexture, -1.0);
  } else {
    terrain->SetShaderPass(4);
  }
  const float place[4] = {light->position[0], light->position[1], light->position[2], light->inverseOuterRadius};
  const float colour[4] = {light->colour[0], light->colour[1], light->colour[2], light->radiusRatio};
  const float spot[4] = {light->spotDirection[0], light->spotDirection[1], light->spotDirection[2], light->coneCosine};
  terrain->DrawTerrainLight(place, colour, spot, light->outerRadius, shadow);
  // Must match the push above, or the next light in the list would inherit this operation.
  if (darkens) renderer->PopBlendOp();
}

void LightsServer::RegisterNode(SgNode* node) {
  // The list does not check for duplicates, so a node registered twice is listed twice;
  // unregistering removes every entry of it.
  if (SgLightNode* light = AsLight(node)) m_nodes.push_back(light);
}

void LightsServer::UnregisterNode(SgNode* node) {
  // By address: a node on its way out may no longer answer as a light.
  m_nodes.erase(std::remove_if(m_nodes.begin(), m_nodes.end(), [node](SgLightNode* l) { return l == node; }),
                m_nodes.end());
}

SgNode* LightsServer::CreateNode(int item) {
  SgNode* node = NewSceneNode("SgLightNode");
  // Hands over the address of the local item, which is valid only during this call.
  if (node) node->SetParam(SgNode::kParamReserved, &item);
  return node;
}

bool LightsServer::AcceptsItemName(const CStr& name) {
  // A case-sensitive prefix test: "light_2" and "lights" pass, "Light_2" does not.
  return name.Length() >= 5 && std::strncmp(name.c_str(), "light", 5) == 0;
}

}  // namespace tln
