// The whole light-map bake: the scene's light-mapped meshes placed in the atlas, lit by the
// renderer one mesh at a time in its own light-map space (the sun through a shadow map fitted
// to the mesh, and the static lights near it), read back and resampled into the pages, then the
// pages, the coordinates and the two atlases written into the level's folder.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/bake/AmbientOcclusion.h"
#include "geometry/RayTraceWorld.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/bake/LightBakeSelection.h"
#include "engine/scene/bake/LightMapPage.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "engine/scene/servers/Model/ModelNodeLights.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "geometry/RectPacker.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// BakeLightMaps drives everything: the packer and the object list it builds fix which mesh goes
// into which rectangle of which page, and both passes then walk that same list page by page.
// OcclusionPass and LightMapPass each need Prepare before their first page, own their renderer
// textures until they are destroyed, and leave their results in plain vectors indexed by page
// number. MakePageTextures merges those vectors into two textures per page, treating a result that
// was not baked as absent. Both passes draw through DrawInLightMapSpace, which places a mesh by
// its light-map coordinates and the scale and offset in BakeDraw.
constexpr const char* kSource = ".\\scene\\sceneGraph";
constexpr int kPageSide = 2048;
constexpr int kPageBorder = 3;
constexpr int kShadowSide = 1024;
// The casters write their depth into red: a float target keeps it exact.
constexpr int kShadowFormat = IRenderer::kFormatFloat4Target;
constexpr int kLightMapEffect = 8;
constexpr unsigned kSunTechnique = 2050;
constexpr unsigned kCombineTechnique = 4;
// Tied to the factor 0.05 in DrawStaticLights: 20 draws x 0.05 = 1, so the draws add up to the
// light's full colour. Changing one without the other brightens or darkens every static light in
// the bake.
constexpr int kJitterDraws = 20;
constexpr int kMaxNodeLights = 100;
// The light mapper's inputs: the shadow target, and the combine pass's colour and direction
// targets.
constexpr int kParamShadowMap = 24;
constexpr int kParamColourTarget = 11;
constexpr int kParamDirectionTarget = 17;
constexpr int kOcclusionEffect = 10;
constexpr unsigned kCaptureTechnique = 0x1000;

void LogLine(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

// Three decimals for the log lines. The size given to snprintf cuts a number too long for the
// buffer instead of writing past it.
CStr Fixed3(double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f", v);
  return CStr(text);
}

// A negative handle means no texture, and the handle is reset to -1 afterwards, so releasing the
// same variable twice does nothing the second time. The destructors and ReleaseTargets rely on
// this for textures that were never created.
void Release(IRenderer* renderer, int& handle) {
  if (handle >= 0) renderer->ReleaseTexture(&handle);
  handle = -1;
}

// The five textures of one render size: the two light targets, their lockable copies and the
// combine target.
struct LevelTextures {
  int target0 = -1, target1 = -1, copyC = -1, copyD = -1, combine = -1;
};

// One mesh draw in light-map space: its buffers, its light-map stream and its matrix.
struct BakeDraw {
  SgModelNode* node = nullptr;
  const cGameModel* model = nullptr;
  int meshIndex = 0;
  Matrix44 world;
  float rect[4] = {1, 1, 0, 0};  // scale u, v, offset u, v
};

// Draws the mesh once with the effect's current technique; false when it has nothing to draw.
bool DrawInLightMapSpace(IRenderer* renderer, IEffect* effect, const BakeDraw& d) {
  // Everything starts at -1 or 0 so that a value the two getters leave unset fails the checks
  // below instead of being used.
  int vb = -1, ib = -1, baseVertex = 0, minIndex = 0, vertexCount = 0, startIndex = 0, primitives = 0, stride = 0,
      stream = -1;
  d.model->GetMeshBuffers(d.meshIndex, &vb, &ib);
  d.model->GetMeshDrawRange(d.meshIndex, &baseVertex, &minIndex, &vertexCount, &startIndex, &primitives, &stride,
                            &stream);
  const ModelInstance& state = d.node->GetModelState();
  // All the refusals come before the matrix push and effect->Begin, so a false return leaves no
  // pushed matrix or open pass behind.
  if (vb < 0 || ib < 0 || primitives <= 0 || stream < 0 || static_cast<size_t>(stream) >= state.lightMapStreams.size())
    return false;
  const RendererVertexBufferDesc& lm = state.lightMapStreams[static_cast<size_t>(stream)];
  if (lm.handle < 0) return false;
  effect->SetVector(kParamBakeVector, d.rect);
  renderer->PushWorldMatrix(&d.world);
  const int passes = effect->Begin();
  for (int p = 0; p < passes; ++p) {
    effect->BeginPass(p);
    // The base vertex is applied here as a byte offset, so DrawIndexed gets 0 for it. With base
    // vertex 100 and stride 32 the stream starts at byte 3200. Passing the base to DrawIndexed as
    // well would count it twice.
    renderer->SetStreamSource(0, &vb, baseVertex * stride);
    // The light-map coordinates belong to the node's instance and not to the shared model, so they
    // sit in a buffer with its own base and stride. Index n must mean the same vertex in both
    // streams.
    renderer->SetStreamSource(1, &lm.handle, lm.baseVertex * lm.stride);
    renderer->SetIndices(ib, 0);
    renderer->DrawIndexed(IRenderer::kTriangleList, 0, minIndex, vertexCount, startIndex, primitives);
    effect->EndPass();
  }
  effect->End();
  renderer->PopWorldMatrix();
  return true;
}

// The static lights near the node, each drawn twenty times with a jittered point and a
// twentieth of its colour, added up in the targets.
void DrawStaticLights(IRenderer* renderer, IEffect* effect, const BakeDraw& d) {
  // Selects its own technique, since RenderMesh calls this with the sun's still set. The targets
  // are not cleared in between, so the lights come on top of the sun's draw.
  effect->SetTechnique(effect->FindTechnique(0));
  for (SgLightNode* light : GetNodeLights().GetLights(d.node)) {
    // GetLights hands back the lights gathered for this node, so CollectNodeLights must have run
    // for it first, as RenderPage does.
    if (!light || !light->IsStaticLight()) continue;
    float position[2][4] = {}, colour[4] = {}, spot[4] = {0, 0, 0, -1};
    light->GetShaderConstants(d.node, position[0], colour, spot);
    // The parameter is an array of two vectors, and both are given the same position.
    std::memcpy(position[1], position[0], sizeof(position[0]));
    effect->SetVectorArray(kParamLightPositions, position, 2);
    effect->SetVector(kParamLightSpots, spot);
    int shadow = -1;
    light->GetShadowTexture(&shadow);
    // A light without a shadow texture gets the renderer's default one, so the sampler does not
    // keep the texture of the light before it.
    if (shadow < 0) shadow = renderer->GetDefaultTexture(IRenderer::kDefaultShadow);
    effect->SetTexture(kParamLightShadow, &shadow);
    // Only the three colour channels are divided among the draws; the fourth component goes
    // through at its full value in each of them.
    const float tint[4] = {colour[0] * 0.05f, colour[1] * 0.05f, colour[2] * 0.05f, colour[3]};
    effect->SetVector(kParamLightColours, tint);
    for (int i = 0; i < kJitterDraws; ++i) {
      // Maps 0..kRandMax to -0.25..0.25: a draw at half the range gives 0.5 x 0.5 - 0.25 = 0. The
      // numbers come from the shared generator, so a bake also advances its sequence.
      const float x = float(Rand()) / float(kRandMax) * 0.5f - 0.25f;
      const float y = float(Rand()) / float(kRandMax) * 0.5f - 0.25f;
      const float offset[4] = {x, y, 0.0f, 0.0f};
      effect->SetVector(kParamJitter, offset);
      // Whether the mesh can be drawn depends on the mesh and node alone, not on the light, so one
      // refusal ends the loop over the lights too.
      if (!DrawInLightMapSpace(renderer, effect, d)) return;
    }
  }
}

// The light-map coordinates already point into the page: the page is the whole target.
void IdentityRect(float rect[4]) {
  rect[0] = rect[1] = 1.0f;
  rect[2] = rect[3] = 0.0f;
}

// The mesh's matrix times the node's.
Matrix44 MeshWorld(const ModelInstance& state, int meshIndex) {
  const Matrix44 identity;
  const size_t i = static_cast<size_t>(meshIndex);
  Matrix44 world;
  // With D3DX's row vectors the left matrix acts first: mesh space to model space, then to the
  // world. A mesh without an entry in meshMatrices uses the identity, which is what a default
  // Matrix44 holds here, and so gets the node's matrix alone.
  D3DXMatrixMultiply(&world, i < state.meshMatrices.size() ? &state.meshMatrices[i] : &identity, &state.world);
  return world;
}

// The occlusion pages: every page's meshes captured as world points and normals in light-map
// space, then rays cast from each covered texel on the workers.
class OcclusionPass {
 public:
  OcclusionPass(SceneGraph& sg, IRenderer* renderer) : m_sg(sg), m_renderer(renderer) {}
  ~OcclusionPass() { ReleaseTargets(); }

  // The occluders: model nodes three levels down that are not static geometry and cast
  // occlusion, their triangles through the node's matrix.
  void Prepare() {
    LogLine(__LINE__, CStr("[ Ambient map ] Prepare physics for ray tracing"));
    std::vector<SgNode*> nodes;
    auto walk = [&](auto& self, Object* first, int depth) -> void {
      for (Object* o = first; o; o = o->GetNextSibling()) {
        SgNode* node = SgNode::FromObject(o);
        // An object that is not a scene node is passed over together with its children; its
        // siblings are still visited.
        if (!node) continue;
        if (node->IsKindOf(&SgModelNode::StaticClass())) nodes.push_back(node);
        // The first call starts at depth 1 with the root's children, so the last descent is from
        // depth 2 into depth 3 and nothing below that is reached.
        if (depth < 3) self(self, node->GetFirstChild(), depth + 1);
      }
    };
    walk(walk, m_sg.GetRoot().GetFirstChild(), 1);
    std::vector<float> records;
    for (SgNode* n : nodes) {
      auto* node = static_cast<SgModelNode*>(n);
      int32_t castAo = 0;
      node->GetParam(SgModelNode::kParamCastAO, &castAo);
      const ModelInstance& state = node->GetModelState();
      const cGameModel* model = node->GetModel();
      // Three separate reasons to leave a node out: it does not cast occlusion, it has a static
      // geometry id, or it has no model. The model pointer is tested here, before the mesh loop
      // uses it.
      if (!castAo || state.staticGeometryId != -1 || !model) continue;
      for (int m = 0; m < model->GetMeshCount(); ++m) {
        const Mesh* mesh = model->GetMesh(m);
        if (!mesh || mesh->GetType() == 1) continue;
        const auto* vertices = static_cast<const uint8_t*>(mesh->GetVertices());
        const int32_t* triangles = mesh->GetTriangles();
        const int vertexCount = mesh->GetVertexCount(), triangleCount = mesh->GetTriangleCount();
        if (!vertices || !triangles || vertexCount <= 0 || triangleCount <= 0) continue;
        records.clear();
        for (int t = 0; t < triangleCount; ++t) {
          for (int c = 0; c < 3; ++c) {
            const int32_t index = triangles[3 * static_cast<size_t>(t) + static_cast<size_t>(c)];
            // A corner outside the mesh's vertices makes no triangle.
            if (index < 0 || index >= vertexCount) {
              // Takes back the corners already written for this triangle. If the third corner (c =
              // 2) is bad, two corners or 6 floats are removed, so the buffer stays a whole number
              // of 9-float triangles and the division by 9 below stays exact.
              records.resize(records.size() - static_cast<size_t>(3 * c));
              break;
            }
            CVector local, p;
            // The position is read as the first three floats of the vertex, whatever else the
            // stride holds. Copying the bytes avoids any demand on the alignment of the vertex
            // data.
            std::memcpy(&local, vertices + static_cast<size_t>(index) * static_cast<size_t>(mesh->GetVertexStride()),
                        sizeof(float) * 3);
            D3DXVec3TransformCoord(&p, &local, &state.world);
            records.insert(records.end(), {p.x, p.y, p.z});
          }
        }
        if (!records.empty()) m_world.AddTriangles(records.data(), static_cast<int>(records.size() / 9));
      }
    }
    // Built once, after the last AddTriangles and before any BakePage, whose rays are cast against
    // this world.
    m_world.BuildGrid();
    MaterialManager* materials = MaterialManager::Get();
    // The effect may be null. BakePage then skips the capture draws, so the pointer has to be
    // tested before each use.
    m_effect = materials ? materials->GetUtilityEffect(kOcclusionEffect) : nullptr;
  }

  // Renders the page's meshes into a position and a normal target, copies both into lockable
  // textures, and hands them to BakeAoPage, which fills one occlusion byte per texel.
  void BakePage(int p, const RectPacker& packer, std::vector<LightMapObject>& objects, std::vector<uint8_t>& occlusion) {
    LogLine(__LINE__, CStr("Start processing ambient map page № ") + CStr(p));
    int w = 0, h = 0;
    packer.GetPageSize(p, w, h);
    // Sized and zeroed before anything can fail, so a page that cannot be captured or locked still
    // has w x h bytes for ComposeLightMapPage to read.
    occlusion.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    if (w <= 0 || h <= 0) return;
    // The four textures are kept from page to page and made anew only when the size changes. The
    // old ones are released first, because creating over a live handle would lose it.
    if (w != m_width || h != m_height) {
      ReleaseTargets();
      m_width = w;
      m_height = h;
      m_renderer->CreateRenderTexture(&m_positionTarget, w, h, IRenderer::kFormatFloat4Target, 0);
      m_renderer->CreateRenderTexture(&m_normalTarget, w, h, IRenderer::kFormatFloat4Target, 0);
      m_renderer->CreateTexture(&m_positionCopy, CStr(), w, h, IRenderer::kFormatFloat4Copy, 0);
      m_renderer->CreateTexture(&m_normalCopy, CStr(), w, h, IRenderer::kFormatFloat4Copy, 0);
    }
    LogLine(__LINE__, CStr("[ Ambient map ] Create position and normal maps"));
    if (m_effect && m_renderer->SetRenderTarget(&m_positionTarget, 1)) {
      m_renderer->SetSecondRenderTarget(&m_normalTarget);
      m_renderer->Clear(IRenderer::kClearTarget, 0);
      m_effect->SetTechnique(m_effect->FindTechnique(kCaptureTechnique));
      for (LightMapObject& object : objects) {
        if (!object.flags) continue;
        auto* node = static_cast<SgModelNode*>(object.node);
        for (const LightMapMeshEntry& entry : object.meshes) {
          // An entry without a rectangle has no place in the atlas, and entries of other pages are
          // drawn when their own page is baked.
          if (entry.rectId < 0 || entry.page != p) continue;
          BakeDraw d;
          d.node = node;
          d.model = node->GetModel();
          d.meshIndex = entry.meshIndex;
          const Mesh* mesh = d.model ? d.model->GetMesh(entry.meshIndex) : nullptr;
          if (!mesh || mesh->GetType() == 1 || mesh->GetType() == 4) continue;
          d.world = MeshWorld(node->GetModelState(), entry.meshIndex);
          // The targets here are as large as the page, so the whole page is drawn in one go;
          // RenderMesh instead stretches a single rectangle over its target.
          IdentityRect(d.rect);
          DrawInLightMapSpace(m_renderer, m_effect, d);
        }
      }
      m_renderer->RestoreRenderTarget();
    }
    ResetModelRenderCounters();
    m_renderer->CopyRenderTargetToTexture(&m_positionTarget, &m_positionCopy);
    m_renderer->CopyRenderTargetToTexture(&m_normalTarget, &m_normalCopy);

    LogLine(__LINE__, CStr("[ Ambient map ] Ray tracing"));
    const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
    // The settings keep their own defaults when there is no kernel or no configuration.
    AoSettings settings;
    if (cfg) {
      settings.numSamples = cfg->ao_numsamples.GetInt();
      settings.useJitter = cfg->ao_usejitter.GetBool();
      settings.rayLength = cfg->ao_raylength.GetFloat();
      settings.smoothCone = cfg->ao_smoothcone.GetFloat();
      settings.enableOutline = cfg->ao_enableoutline.GetBool();
      settings.enableSmooth = cfg->ao_enablesmooth.GetBool();
    }
    int pitchP = 0, pitchN = 0;
    const auto* bitsP = static_cast<const uint8_t*>(m_renderer->LockTexture(&m_positionCopy, IRenderer::kLockRead, &pitchP));
    const auto* bitsN = static_cast<const uint8_t*>(m_renderer->LockTexture(&m_normalCopy, IRenderer::kLockRead, &pitchN));
    // Four floats or 16 bytes per texel, so a page 2048 texels wide needs 32768 bytes per row. A
    // smaller pitch would make the row copies below read past the row, hence the test.
    const size_t row = static_cast<size_t>(w) * sizeof(CVector4);
    if (bitsP && bitsN && static_cast<size_t>(pitchP) >= row && static_cast<size_t>(pitchN) >= row) {
      // The workers read rows of w texels without gaps.
      std::vector<CVector4> positions(static_cast<size_t>(w) * static_cast<size_t>(h)),
          normals(static_cast<size_t>(w) * static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) {
        // Rows are copied one by one because the pitch may be larger than the row; one copy of the
        // whole block would shift each later row by the padding.
        std::memcpy(&positions[static_cast<size_t>(y) * static_cast<size_t>(w)], bitsP + static_cast<size_t>(y) * static_cast<size_t>(pitchP), row);
        std::memcpy(&normals[static_cast<size_t>(y) * static_cast<size_t>(w)], bitsN + static_cast<size_t>(y) * static_cast<size_t>(pitchN), row);
      }
      m_rays += BakeAoPage(m_world, w, h, positions.data(), normals.data(), settings, occlusion);
    }
    // Each texture is unlocked on its own result, so when only one of the two locks succeeded that
    // one is still released.
    if (bitsP) m_renderer->UnlockTexture(&m_positionCopy);
    if (bitsN) m_renderer->UnlockTexture(&m_normalCopy);
  }

  double Rays() const { return m_rays; }

 private:
  void ReleaseTargets() {
    for (int* h : {&m_positionTarget, &m_normalTarget, &m_positionCopy, &m_normalCopy}) Release(m_renderer, *h);
    m_width = m_height = 0;
  }

  SceneGraph& m_sg;
  IRenderer* m_renderer;
  IEffect* m_effect = nullptr;
  RayTraceWorld m_world;
  int m_width = 0, m_height = 0;
  int m_positionTarget = -1, m_normalTarget = -1, m_positionCopy = -1, m_normalCopy = -1;
  double m_rays = 0.0;
};

// The light-map pages of every page of the packer.
class LightMapPass {
 public:
  LightMapPass(SceneGraph& sg, IRenderer* renderer) : m_sg(sg), m_renderer(renderer) {}
  ~LightMapPass() {
    Release(m_renderer, m_shadow);
    for (LevelTextures& l : m_levels) {
      for (int* h : {&l.target0, &l.target1, &l.copyC, &l.copyD, &l.combine}) Release(m_renderer, *h);
    }
  }

  // Creates everything that does not depend on a page, once for the whole bake. After false no
  // page may be rendered, since the buffers or the effect are missing; whatever was created by
  // then is released by the destructor.
  bool Prepare() {
    m_renderer->CreateRenderTexture(&m_shadow, kShadowSide, kShadowSide, kShadowFormat, 0);
    const size_t texels = static_cast<size_t>(kLightMapBufferSide) * kLightMapBufferSide;
    // One pair of buffers with room for the largest read-back, reused for every mesh. The
    // non-throwing new gives null when memory runs out, which the test below turns into a log line
    // and a skipped light-map bake.
    m_c.reset(new (std::nothrow) CVector4[texels]);
    m_d.reset(new (std::nothrow) CVector4[texels]);
    MaterialManager* materials = MaterialManager::Get();
    m_effect = materials ? materials->GetUtilityEffect(kLightMapEffect) : nullptr;
    if (!m_c || !m_d || !m_effect) {
      LogLine(__LINE__, CStr("[ Light map ] No light-mapper effect or no memory for the read-back; light maps are not baked"));
      return false;
    }
    for (int l = 0; l < kLightMapLevels; ++l) {
      // Sides double from level to level: 32 for level 0, 64 for level 1, 512 for level 4.
      // BakeTerrain repeats this formula, so the two must be changed together.
      const int side = 32 << l;
      LevelTextures& t = m_levels[l];
      m_renderer->CreateRenderTexture(&t.target0, side, side, IRenderer::kFormatHalf4Target, 0);
      m_renderer->CreateRenderTexture(&t.target1, side, side, IRenderer::kFormatHalf4Target, 0);
      m_renderer->CreateTexture(&t.copyC, CStr(), side, side, IRenderer::kFormatHalf4Copy, 0);
      m_renderer->CreateTexture(&t.copyD, CStr(), side, side, IRenderer::kFormatHalf4Copy, 0);
      m_renderer->CreateRenderTexture(&t.combine, side, side, IRenderer::kFormatHalf4Target, 0);
    }
    return true;
  }

  // The terrain's static-light maps with the textures of the 512 level.
  void BakeTerrain(const std::vector<SgNode*>& lights) {
    constexpr int kTerrainLevel = 4;
    const LevelTextures& t = m_levels[kTerrainLevel];
    // The callee gets bare handles in this fixed order: the two light targets, their two copies,
    // the combine target. They stay owned by this class and are used again by the meshes of that
    // level.
    const int targets[5] = {t.target0, t.target1, t.copyC, t.copyD, t.combine};
    if (SceneWorld* world = m_sg.GetWorld()) world->BakeTerrainStaticLightMaps(lights, targets, 32 << kTerrainLevel);
  }

  void RenderPage(int p, const RectPacker& packer, std::vector<LightMapObject>& objects, LightMapPageTexels& page) {
    LogLine(__LINE__, CStr("Start processing light map page № ") + CStr(p));
    int w = 0, h = 0;
    packer.GetPageSize(p, w, h);
    page.Reset(w, h);
    for (size_t k = 0; k < objects.size(); ++k) {
      LightMapObject& object = objects[k];
      if (!object.flags) continue;
      LogLine(__LINE__, CStr("[ Light map ] Start process Object = ") + object.name);
      auto* node = static_cast<SgModelNode*>(object.node);
      node->SetLightsDirty(true);
      // Gathers up to kMaxNodeLights lights for the node before its meshes are drawn, because
      // DrawStaticLights reads that list. The node's lights are marked dirty before this and again
      // after the last mesh, so the bake's gathering does not pass for an up-to-date one.
      m_sg.CollectNodeLights(node, kMaxNodeLights);
      for (const LightMapMeshEntry& entry : object.meshes) {
        if (entry.rectId < 0 || entry.page != p) continue;
        RenderMesh(node, entry, packer, page);
      }
      node->SetLightsDirty(true);
      // The share of the whole list, counting skipped objects: the third of eight gives 37.500%.
      // It starts over with each page, as each page walks all the objects.
      LogLine(__LINE__, CStr("[ Light map ] Object processed ! Status =  ") +
                            Fixed3(static_cast<double>(k + 1) * 100.0 / static_cast<double>(objects.size())) + CStr("%."));
    }
    // Coverage serves only while meshes are being resampled into this page; later steps read just
    // colour and direction. Swapping clear for a plain resize would keep its memory until the end
    // of the bake, since all pages are held at once.
    page.coverage.clear();
    page.coverage.shrink_to_fit();
  }

 private:
  // Lights one mesh in three steps: sun and static lights into two targets, a combine pass over
  // them, then a read-back resampled into the mesh's rectangle. The same BakeDraw serves every
  // draw, so the combine pass covers the very texels that were lit.
  void RenderMesh(SgModelNode* node, const LightMapMeshEntry& entry, const RectPacker& packer, LightMapPageTexels& page) {
    BakeDraw d;
    d.node = node;
    d.model = node->GetModel();
    d.meshIndex = entry.meshIndex;
    const Mesh* mesh = d.model ? d.model->GetMesh(entry.meshIndex) : nullptr;
    if (!mesh || mesh->GetType() == 1 || mesh->GetType() == 4) return;
    d.world = MeshWorld(node->GetModelState(), entry.meshIndex);
    // A zero extent becomes 1 so that the divisions below stay finite.
    const float du = entry.du != 0.0f ? entry.du : 1.0f, dv = entry.dv != 0.0f ? entry.dv : 1.0f;
    // Scale and offset that stretch the mesh's rectangle over the whole target. With u = 0.25 and
    // du = 0.5 the scale is 2 and the offset -0.5, so 0.25 goes to 0 and 0.75 goes to 1.
    d.rect[0] = 1.0f / du;
    d.rect[1] = 1.0f / dv;
    d.rect[2] = -entry.u / du;
    d.rect[3] = -entry.v / dv;

    // The sun's shadow of the static casters, fitted to the mesh's box.
    const Aabb box = mesh->GetBoundingBox();
    CVector corners[8];
    for (int c = 0; c < 8; ++c) {
      // The three low bits of c pick maximum or minimum for x, y and z: c = 5 (binary 101) is
      // maximum x, minimum y, maximum z. Counting to 8 gives each corner once.
      const CVector local(c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y, c & 4 ? box.max.z : box.min.z);
      D3DXVec3TransformCoord(&corners[c], &local, &d.world);
    }
    Matrix44 shadowMatrix;
    SceneWorld* world = m_sg.GetWorld();
    // Renders into the shadow texture, so it comes before the light targets are bound. Its result
    // decides below whether that texture or the default shadow is sampled.
    const bool shadowed = world && world->RenderBakeShadowMap(m_shadow, corners, &shadowMatrix);

    int x0 = 0, y0 = 0, rw = 0, rh = 0;
    packer.GetRect(entry.rectId, x0, y0, rw, rh);
    // Picks a render size from the rectangle's size in texels. The mesh is drawn at that size and
    // ResampleIntoPage brings it to rw x rh at x0, y0.
    const LightMapLevel level = LightMapTargetLevel(rw, rh);
    const LevelTextures& t = m_levels[level.level];
    m_sg.ApplySunLight();
    // Note the order: target1 is the first render target and target0 the second. The combine pass
    // reads target0 as colour and target1 as direction, so swapping the two here would swap those
    // inputs.
    if (m_renderer->SetRenderTarget(&t.target1, 1)) {
      m_renderer->SetSecondRenderTarget(&t.target0);
      m_renderer->Clear(IRenderer::kClearTarget, 0);
      m_effect->SetTechnique(m_effect->FindTechnique(kSunTechnique));
      if (m_effect->HasParameter(kParamShadowMap)) {
        const int shadow = shadowed ? m_shadow : m_renderer->GetDefaultTexture(IRenderer::kDefaultShadow);
        m_effect->SetTexture(kParamShadowMap, &shadow);
      }
      if (m_effect->HasParameter(kParamShadowWorldViewProj)) {
        Matrix44 m;
        // World space first, then the shadow projection, so the effect can take mesh-space
        // positions straight to the shadow map.
        D3DXMatrixMultiply(&m, &d.world, &shadowMatrix);
        m_effect->SetMatrix(kParamShadowWorldViewProj, &m);
      }
      if (m_effect->HasParameter(kParamSunDiffuse)) {
        // Unpacked as red, green, blue from bits 16, 8 and 0: 0xFFFF8000 gives 1.0, about 0.502
        // and 0. Without a world the sun is white.
        const uint32_t c = world ? world->GetDiffuseColor() : 0xFFFFFFFFu;
        const float colour[4] = {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                                 float(c & 0xFF) / 255.0f, 1.0f};
        m_effect->SetVector3(kParamSunDiffuse, colour);
      }
      DrawInLightMapSpace(m_renderer, m_effect, d);
      DrawStaticLights(m_renderer, m_effect, d);
      m_renderer->RestoreRenderTarget();
    }
    // Targets and inputs must differ, so the combine pass writes to a texture of its own; it runs
    // after RestoreRenderTarget, when target0 and target1 are free to be sampled.
    if (m_renderer->SetRenderTarget(&t.combine, 1)) {
      m_renderer->Clear(IRenderer::kClearTarget, 0);
      m_effect->SetTechnique(m_effect->FindTechnique(kCombineTechnique));
      m_effect->SetTexture(kParamColourTarget, &t.target0);
      m_effect->SetTexture(kParamDirectionTarget, &t.target1);
      DrawInLightMapSpace(m_renderer, m_effect, d);
      m_renderer->RestoreRenderTarget();
    }
    ResetModelRenderCounters();

    // Whatever the targets hold is read back, drawn or not.
    m_renderer->CopyRenderTargetToTexture(&t.combine, &t.copyC);
    // The colour copy above is taken from the combine target, but direction comes straight from
    // target1, which the combine pass only reads.
    m_renderer->CopyRenderTargetToTexture(&t.target1, &t.copyD);
    int pitchC = 0, pitchD = 0;
    const auto* bitsC = static_cast<const uint8_t*>(m_renderer->LockTexture(&t.copyC, IRenderer::kLockRead, &pitchC));
    const auto* bitsD = static_cast<const uint8_t*>(m_renderer->LockTexture(&t.copyD, IRenderer::kLockRead, &pitchD));
    // Four half floats take 8 bytes per texel, so a 512-texel row needs a pitch of at least 4096.
    // If a lock fails or the pitch is short, nothing of this mesh is put into the page.
    if (bitsC && bitsD && pitchC >= level.t * 8 && pitchD >= level.t * 8) {
      ConvertHalfTexels(bitsC, static_cast<size_t>(pitchC), level.t, m_c.get());
      ConvertHalfTexels(bitsD, static_cast<size_t>(pitchD), level.t, m_d.get());
      ResampleIntoPage(m_c.get(), m_d.get(), level.t, x0, y0, rw, rh, page);
    }
    if (bitsC) m_renderer->UnlockTexture(&t.copyC);
    if (bitsD) m_renderer->UnlockTexture(&t.copyD);
  }

  SceneGraph& m_sg;
  IRenderer* m_renderer;
  IEffect* m_effect = nullptr;
  int m_shadow = -1;
  LevelTextures m_levels[kLightMapLevels];
  std::unique_ptr<CVector4[]> m_c, m_d;
};

// The two page textures of page p, composed and filled; false when they cannot be made.
bool MakePageTextures(IRenderer* renderer, int w, int h, const std::vector<uint32_t>* colour,
                      const std::vector<uint32_t>* direction, const std::vector<uint8_t>* occlusion, int& texture0,
                      int& texture1) {
  std::vector<uint32_t> t0, t1;
  ComposeLightMapPage(static_cast<size_t>(w) * static_cast<size_t>(h), colour, direction, occlusion, t0, t1);
  const std::vector<uint32_t>* sources[2] = {&t0, &t1};
  int* handles[2] = {&texture0, &texture1};
  for (int k = 0; k < 2; ++k) {
    // On failure the handles made so far stay in texture0 and texture1. They belong to the caller,
    // which has to release them after false as well as after true.
    if (!renderer->CreateTexture(handles[k], CStr(), w, h, IRenderer::kFormatArgb32, 0)) return false;
    int pitch = 0;
    auto* bits = static_cast<uint8_t*>(renderer->LockTexture(handles[k], IRenderer::kLockWrite, &pitch));
    if (!bits || pitch < w * 4) {
      if (bits) renderer->UnlockTexture(handles[k]);
      return false;
    }
    // The composed texels are packed without gaps while the texture's rows lie pitch bytes apart,
    // so each row is placed separately.
    for (int y = 0; y < h; ++y) {
      std::memcpy(bits + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                  sources[k]->data() + static_cast<size_t>(y) * static_cast<size_t>(w), static_cast<size_t>(w) * 4);
    }
    renderer->UnlockTexture(handles[k]);
  }
  return true;
}

}  // namespace

// False is returned only when the atlas cannot be placed. Without a renderer, or when a pass or a
// save fails, the rest still runs and the result is true, so the log is where such failures show.
bool SceneGraph::BakeLightMaps(const LightBakeOptions& options) {
  RectPacker packer(kPageSide, kPageSide);
  // The border has to be set before PlaceLightMapAtlas, which does the placing.
  packer.SetBorder(kPageBorder);
  std::vector<SgNode*> models, lights;
  CollectBakeNodes(m_root, models, lights);
  std::vector<LightMapObject> objects = BuildLightMapObjects(models, options);
  if (!PlaceLightMapAtlas(*this, objects, packer)) return false;
  IRenderer* renderer = CurrentRenderer();
  const int pageCount = packer.GetPageCount();
  LogLine(__LINE__, CStr("Num light map pages = ") + CStr(pageCount));
  // Turns a name into a path in the level's folder; without a world the name is used as it is.
  auto path = [this](const char* name) { return m_world ? m_world->GetLevelFilePath(CStr(name)) : CStr(name); };

  const auto packed = std::chrono::steady_clock::now();
  std::vector<std::vector<uint8_t>> occlusion;
  // The pass lives only inside this block, so its page-sized float targets are released before the
  // light-map pass creates its own textures.
  if ((options.flags & 1) && renderer) {
    OcclusionPass pass(*this, renderer);
    pass.Prepare();
    occlusion.resize(static_cast<size_t>(pageCount));
    for (int p = 0; p < pageCount; ++p) pass.BakePage(p, packer, objects, occlusion[static_cast<size_t>(p)]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - packed).count();
    LogLine(__LINE__, CStr("[ Ambient map ] Total num rays = ") + Fixed3(pass.Rays()));
    LogLine(__LINE__, CStr("[ Ambient map ] Total time = ") + Fixed3(seconds));
    // Guards the division when the clock shows no time passed.
    if (seconds != 0.0) LogLine(__LINE__, CStr("[ Ambient map ] Rays per second = ") + Fixed3(pass.Rays() / seconds));
    LogLine(__LINE__, CStr("[ Ambient map ] Render is finished"));
  }
  std::vector<LightMapPageTexels> lit;
  if ((options.flags & 2) && renderer) {
    LightMapPass pass(*this, renderer);
    // If this fails, lit stays empty, and the page loop below then passes no colour or direction,
    // which ComposeLightMapPage writes as 0.
    if (pass.Prepare()) {
      // Placeholder: static lights bake no shadow cube yet; each is counted as done.
      for (size_t n = 0; n < lights.size(); ++n) {
        LogLine(__LINE__, CStr("[ Light map ] Render cube map shadows. Processed ") + CStr(static_cast<int>(n + 1)) +
                              CStr(" of ") + CStr(static_cast<int>(lights.size())));
      }
      if (options.bakeLandscape) pass.BakeTerrain(lights);
      lit.resize(static_cast<size_t>(pageCount));
      for (int p = 0; p < pageCount; ++p) pass.RenderPage(p, packer, objects, lit[static_cast<size_t>(p)]);
      LogLine(__LINE__, CStr("[ Light map ] Render conclusion"));
    }
    LogLine(__LINE__, CStr("[ Light map ] Render is finished"));
  }

  std::vector<CStr> stems;
  // One stem for each object in the same order, since NameLightAtlasEntries gets the two lists
  // side by side.
  for (const LightMapObject& object : objects) stems.push_back(path((CStr("textures/") + object.name).c_str()));
  std::vector<LightAtlasEntry> names0, names1;
  NameLightAtlasEntries(objects, stems, names0, names1);
  TextureAtlasDesc atlas0, atlas1;
  for (size_t i = 0; i < names0.size(); ++i) {
    // Each entry spans its page from 0 to 1 and not just its mesh's rectangle, because the
    // light-map coordinates already point into the page. Both atlases are filled in one loop, so
    // the two name lists must be equally long.
    atlas0.entries.push_back({names0[i].name, 0.0f, 0.0f, 1.0f, 1.0f, names0[i].page});
    atlas1.entries.push_back({names1[i].name, 0.0f, 0.0f, 1.0f, 1.0f, names1[i].page});
  }
  bool pagesMade = renderer != nullptr;
  for (int p = 0; p < pageCount && renderer; ++p) {
    int w = 0, h = 0;
    packer.GetPageSize(p, w, h);
    const size_t i = static_cast<size_t>(p);
    const bool hasLight = i < lit.size();
    int t0 = -1, t1 = -1;
    // Occlusion and light are independent: with occlusion alone the pages hold only the alpha of
    // texture 0, and with light alone that alpha is 0.
    if (!MakePageTextures(renderer, w, h, hasLight ? &lit[i].colour : nullptr, hasLight ? &lit[i].direction : nullptr,
                          i < occlusion.size() ? &occlusion[i] : nullptr, t0, t1)) {
      LogLine(__LINE__, CStr("[ ERROR ] Can't create the textures of light map page ") + CStr(p));
      pagesMade = false;
    }
    // Pushed even after a failure. This keeps the position in the list equal to the page number
    // the entries refer to, and lets the final loop release a texture that was made before the
    // failure.
    atlas0.pages.push_back(t0);
    atlas1.pages.push_back(t1);
  }
  // Written whether or not the textures could be made, and without needing a renderer.
  SaveLightUvSets(path("textures/lightUvSet.bin"));
  // One failed page holds back both atlases, so neither is saved with a page missing.
  if (renderer && pagesMade) {
    if (!renderer->SaveTextureAtlas(path("textures/lightmap0"), atlas0))
      LogLine(__LINE__, CStr("Error: Can't create file: ") + path("textures/lightmap0.tai"));
    if (!renderer->SaveTextureAtlas(path("textures/lightmap1"), atlas1))
      LogLine(__LINE__, CStr("Error: Can't create file: ") + path("textures/lightmap1.tai"));
  }
  for (TextureAtlasDesc* atlas : {&atlas0, &atlas1}) {
    for (int& handle : atlas->pages) {
      // The atlases only borrow the handles for saving, so the textures are released here; pages
      // that failed hold -1 and are passed over.
      if (renderer) Release(renderer, handle);
    }
  }
  return true;
}

}  // namespace tln
