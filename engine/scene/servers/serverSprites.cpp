/*
 * Loads image files as textures and draws them on the terrain as flat sprites. Init, LoadItem and
 * Unload manage a model's texture handle and load state, where a handle of -1 means no texture is
 * held. Drawing is a bracketed list: RenderItem gets kBeginList to set up shared render state,
 * then item handles with a SpriteRenderRecord each, then kEndList to close the list. The renderer
 * and terrain are looked up on each call and may be null.
 */
#include "engine/scene/servers/serverSprites.h"

#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/script/Profiler.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\serverSprites";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

SpriteModel::~SpriteModel() { SpriteModel::Unload(); }

void SpriteModel::Unload() {
  if (texture >= 0) {
    if (IRenderer* renderer = ServerRenderer()) renderer->ReleaseTexture(&texture);
  }
  // The handle is dropped even when no renderer is there to release it, and kNotLoaded lets
  // LoadItem try again, also after a failure.
  texture = -1;
  state = kNotLoaded;
}

SpritesServer::SpritesServer() : m_profiler(AddApplicationProfiler("sprites")) {}

bool SpritesServer::Init() {
  DataServer::Init();
  auto* box = new SpriteModel();
  box->name = CStr("BOX");
  box->file = CStr("data/sprites/noentity.dds");
  box->useCount = 1;
  // If either step fails, box is deleted here and its destructor releases a texture that was
  // already loaded. Init still returns true, so a missing fallback sprite does not stop the
  // server.
  if (!LoadItem(box) || !AddItem(box)) {
    ServerLog(kSource, __LINE__, CStr("Error: Can't create BOX model!!! from ") + box->file);
    delete box;
  }
  return true;
}

int SpritesServer::GetItemParam(int handle, int id, void* out) {
  if (id != kParamTexture) return DataServer::GetItemParam(handle, id, out);
  auto* item = static_cast<SpriteModel*>(PeekItem(handle));
  if (!item || !out) return 0;
  // The caller receives the address of the field, not the handle's value, so the pointer is good
  // only while the item lives.
  int* texture = &item->texture;
  std::memcpy(out, &texture, sizeof texture);
  return 1;
}

bool SpritesServer::AcceptsItemName(const CStr& name) {
  const CStr ext = NameExtension(name);
  if (!std::strchr(name.c_str(), '.')) return false;
  return ext == "tga" || ext == "dds" || ext == "png";
}

bool SpritesServer::LoadItem(Model* model) {
  auto* item = static_cast<SpriteModel*>(model);
  if (item->state == Model::kLoaded) return true;
  // A failed load is remembered, so the file is not tried again until Unload resets the state.
  if (item->state == Model::kFailed) return false;
  if (item->file.IsEmpty()) {
    item->file = item->name;
    NormalizePath(item->file);
    const char* f = item->file.c_str();
    // Names outside the two data roots go under data/sprites/: "mark.dds" becomes
    // "data/sprites/mark.dds", while "data/fx/a.dds" stays.
    if (item->file.Length() < 5 || (!StartsWith(f, "%data_engine%/") && !StartsWith(f, "data/")))
      item->file = CStr("data/sprites/") + item->file;
  }
  IRenderer* renderer = ServerRenderer();
  int texture = -1;
  if (renderer) renderer->LoadTexture(&texture, item->file, 0);
  // Without a renderer the handle also stays -1, so past this test renderer is known to be
  // non-null.
  if (texture < 0) {
    item->state = Model::kFailed;
    return false;
  }
  item->texture = texture;
  renderer->SetTextureAddress(&item->texture, IRenderer::kAxisU, IRenderer::kAddressClamp);
  renderer->SetTextureAddress(&item->texture, IRenderer::kAxisV, IRenderer::kAddressClamp);
  item->state = Model::kLoaded;
  return true;
}

void SpritesServer::RenderItem(int handle, void* params) {
  ProfilerScope timed(m_profiler);
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  if (handle == kBeginList) {
    BeginTerrainOverlay(renderer);
    renderer->SetAlphaTest(g_Kernel ? g_Kernel->GetEngineCfg().alphaTestWorld.GetInt() : 32);
    renderer->SetWorldTransform(Matrix44());
    return;
  }
  if (handle == kEndList) {
    EndTerrainOverlay(renderer);
    renderer->SetAlphaTest(0);
    renderer->SetAlphaBlend(tln::IRenderer::kBlendOpaque, 0);
    renderer->ClearStageOption(0);
    return;
  }
  auto* item = static_cast<SpriteModel*>(PeekItem(handle));
  auto* record = static_cast<const SpriteRenderRecord*>(params);
  SceneGround* terrain = ServerTerrain();
  if (!item || !record || !record->centre || !terrain) return;
  switch (record->blendKind) {
    case 0:
      renderer->SetAlphaBlend(99, 0);
      break;
    case 1:
      renderer->SetAlphaBlend(tln::IRenderer::kBlendAdditive, 0);
      break;
    case 2:
      renderer->SetAlphaBlend(tln::IRenderer::kBlendAlpha, 0);
      renderer->SetAlphaTest(1);
      break;
    default:
      break;
  }
  const uint32_t c = record->colour;
  // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 gives {1,
  // 0, 0, 0.502}.
  const float colour[4] = {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                           float(c >> 24) / 255.0f};
  renderer->SetTexture(0, &item->texture, -1.0);
  terrain->SetShaderPass(record->terrainPass);
  if (record->terrainPass != 0) renderer->SetTexture(1, record->secondTexture, -1.0);
  const float inverseSize[2] = {record->inverseWidth, record->inverseDepth};
  terrain->DrawTerrainSprite(colour, *record->centre, inverseSize, record->angle);
  renderer->ResetTextureStage(2);
  renderer->ResetTextureStage(1);
}

SgNode* SpritesServer::CreateNode(int item) {
  SgNode* node = NewSceneNode("SgSpriteNode");
  if (node) node->SetParam(SgNode::kParamReserved, &item);
  return node;
}

}  // namespace tln
