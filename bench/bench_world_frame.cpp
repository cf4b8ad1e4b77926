// The sample level's frame at 1024 x 768, off-screen on llvmpipe: the engine started on a copy
// of the sample, the level loaded by a client world, the dynamic scene's three boxes placed on
// the ground where its script places them, the camera at (52, 18, 36) looking at (32, 4, 58)
// (60 degrees high, 4:3, 0.5 to 400), the clock held. Timed: World::Render, EndScene, Present
// and the wait for the GL context to finish.
//
// The yardstick draws in raw GL, in the same run, the passes the plug-in's frame draws: it
// clears the targets the frame clears (found in the frame's call log, at their sizes and in
// their colours); draws the terrain's normals into a target of the feature target's size and
// its shadow mask, with the boxes, into one of the mask's size; then the main pass: the blocks'
// own vertex bytes and the shared strip indices read back from the renderer, one draw per run
// of tiles and layer as the terrain makes them, programs of its own doing what the terrain
// shaders do, with the same colour, blend, detail, normal and clouds texels (a stage the
// terrain leaves without a texture stays unbound on both sides); the lighting composite over
// it; and the box mesh with its texture, lit by the sun, once per box the frame's view holds.
// The two frames are read back and compared. The textures are read back from the renderer
// once before any frame is timed, so that both sides sample the same texels.
//
// A second pair leaves the normals and the shadows out: the plug-in's frame with the feature
// passes and shadows turned off, and the raw main pass with the boxes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/gl_baseline.h"
#include "bench/support/frame_pair.h"
#include "bench/support/terrain_copy.h"
#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/sample_app.h"

namespace {

using tln_bench::TimeFrames;

using tln_bench::ReadTexels;
using tln_bench::TexelCopies;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr double kTarget = 1.5;
constexpr const char* kBoxModel = "data/models/crvdGizmo/error/model.xml";
// Where the dynamic scene places its boxes (x, z), each on the ground.
constexpr float kBoxes[3][2] = {{30.0f, 60.0f}, {34.0f, 60.0f}, {30.0f, 20.0f}};

// The started engine with the level loaded, the boxes placed and the camera set.
struct Sample {
  bool Start();
  void Stop();
  // One frame through the world.
  void Frame();

  std::unique_ptr<tln_test::SampleAppFolder> folder;
  std::unique_ptr<tln_test::HookedApp> app;
  std::unique_ptr<tln::CClient> client;
  tln::IRenderer* renderer = nullptr;
  tln::World* world = nullptr;
  tln::ModelsServer* models = nullptr;
  int box = -1;
  std::vector<tln::SgNode*> boxNodes;
  std::vector<CMatrix> boxWorlds;  // mesh matrix x node matrix of each box
  std::vector<CMatrix> drawnBoxWorlds;  // those of the boxes in view
  CMatrix view;
  CMatrix projection;
  CVector eye{52.0f, 18.0f, 36.0f};
  std::string error;
  bool ready = false;  // every step of Start done
  int pluginDraws = 0;
  // The targets the frame clears but neither the normals nor the shadow mask (the shadow map,
  // the scene's depth target, the light target with its depth): the raw side clears as many.
  std::vector<std::pair<int, uint32_t>> otherTargets;  // handle, clear colour
  int lightTarget = -1;  // which of them is the light target, drawn with a depth target of its own
  int featureTarget = -1;
  int maskTarget = -1;
};

Sample g_sample;
double g_wholeMs = 0.0;
double g_comparableMs = 0.0;
double g_rawMs = 0.0;
int g_rawDraws = 0;
double g_rawLitMs = 0.0;
int g_rawLitDraws = 0;
// The two sides' whole frames, read back.
std::vector<uint32_t> g_pluginPixels;
std::vector<uint32_t> g_rawLitPixels;

bool Sample::Start() {
  folder = std::make_unique<tln_test::SampleAppFolder>("tln_bench_world_frame_");
  if (!folder->ready()) return error = "no copy of the sample", false;
  app = std::make_unique<tln_test::HookedApp>();
  if (!tln_test::SampleAppFolder::Start(*app)) {
    error = "the engine did not start on the sample; its log:\n" + tln_test::ReadFile(app->GetLogPath().c_str());
    return false;
  }
  renderer = app->GetRenderer();
  if (!renderer) return error = "no renderer: rendrix.so and rendrix-shaderc beside the benchmark", false;
  int width = 0;
  int height = 0;
  renderer->GetBackBufferSize(&width, &height);
  if ((width != kWidth || height != kHeight) && !renderer->ResetDevice(nullptr, kWidth, kHeight, false))
    return error = "no 1024 x 768 device", false;
  client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  world = client->GetWorld();
  tln::LevelCamera camera;
  if (!world || world->Load(CStr("data/maps/sample.ssl"), &camera, true) != 1) return error = "the level did not load", false;
  tln::Landscape* landscape = world->GetLandscape();
  tln::SceneGraph* sg = world->GetSceneGraph();
  models = static_cast<tln::ModelsServer*>(app->Servers().models);
  if (!landscape || !sg || !models) return error = "no terrain, scene graph or models server", false;
  box = models->AcquireItem(CStr(kBoxModel));
  for (const auto& at : kBoxes) {
    tln::SgNode* node = box >= 0 ? models->CreateNode(box) : nullptr;
    if (!node) return error = "no box node", false;
    node->SetOriginAbs(CVector(at[0], landscape->GetHeight(at[0], at[1]), at[1]));
    node->UpdateXForms(false, true);
    sg->GetRoot().AddChild(node);
    sg->InsertNode(node);
    const auto* model = static_cast<tln::SgModelNode*>(node);
    CMatrix w;
    D3DXMatrixMultiply(&w, &model->GetModelState().meshMatrices.at(0), &node->GetWorldMatrix());
    boxWorlds.push_back(w);
    boxNodes.push_back(node);
  }
  const CVector at(32.0f, 4.0f, 58.0f);
  const CVector up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 60.0f * 3.14159265f / 180.0f, 4.0f / 3.0f, 0.5f, 400.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
  // The clock is held: one update, then only frames.
  world->Update();
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  if (control) {
    control->ClearCalls();
    control->EnableCallLog(true);
  }
  Frame();
  if (control) {
    control->EnableCallLog(false);
    for (int i = 0; i < control->CallCount(); ++i) {
      const char* call = control->Call(i);
      pluginDraws += std::strncmp(call, "Draw", 4) == 0;
      // A target bound and cleared (after a depth target of its own, for the light target):
      // the normals' and the mask's clears name them.
      int target = -1;
      if (std::sscanf(call, "SetRenderTarget(%d,", &target) != 1 || i + 1 >= control->CallCount()) continue;
      const bool depth = std::strncmp(control->Call(i + 1), "PushDepthTarget(", 16) == 0;
      const int clearAt = depth ? i + 2 : i + 1;
      unsigned colour = 0;
      if (clearAt >= control->CallCount() || std::sscanf(control->Call(clearAt), "Clear(%*d, 0x%x)", &colour) != 1)
        continue;
      if (colour == 0xFF7FFF7Fu || colour == 0xFF0000FFu) {
        (colour == 0xFF7FFF7Fu ? featureTarget : maskTarget) = target;
        continue;
      }
      if (depth) lightTarget = int(otherTargets.size());
      otherTargets.emplace_back(target, uint32_t(colour));
    }
    control->ClearCalls();
  }
  // The raw side draws the boxes the frame's view holds, as many as the plug-in draws.
  const tln::VisibleNodeLists& lists = sg->GetQueue(0).nodes;
  const int modelClass = tln::SceneClassIndex(&tln::SgModelNode::StaticClass());
  for (size_t b = 0; b < boxNodes.size(); ++b) {
    for (int i = 0; i < lists.classCounts[modelClass]; ++i) {
      if (lists.classLists[modelClass][i].node == boxNodes[b]) drawnBoxWorlds.push_back(boxWorlds[b]);
    }
  }
  ready = true;
  return true;
}

void Sample::Frame() {
  renderer->BeginScene();
  world->Render();
  renderer->EndScene();
  renderer->Present();
}

void Sample::Stop() {
  if (world) world->Unload(true);
  client.reset();
  tln::g_Client = nullptr;
  if (app) app->Shutdown();
  app.reset();
  folder.reset();
}

bool PluginReady(benchmark::State& state) {
  if (!g_sample.ready) {
    state.SkipWithError(("no sample level: " + g_sample.error).c_str());
    return false;
  }
  g_sample.Frame();
  if (!tln_bench::FinishCurrentGl()) {
    state.SkipWithError("the plug-in left no GL context current: its frames cannot be waited for");
    return false;
  }
  return true;
}

void PluginFrame() {
  g_sample.Frame();
  tln_bench::FinishCurrentGl();
}

void WorldRender(benchmark::State& state) {
  if (!PluginReady(state)) return;
  g_wholeMs = TimeFrames(state, PluginFrame);
  // The last frame, read back for the comparison.
  auto* control = static_cast<tln::IRendererControl*>(g_sample.renderer->QueryInterface(tln::kRendererControlId));
  g_pluginPixels.assign(size_t(kWidth) * size_t(kHeight), 0);
  if (!control || !control->ReadBackBuffer(g_pluginPixels.data(), kWidth, kHeight)) g_pluginPixels.clear();
}
BENCHMARK(WorldRender)->Unit(benchmark::kMillisecond);

// Without the terrain's feature passes and the shadows: what the yardstick draws, and the
// composite.
void WorldRenderComparable(benchmark::State& state) {
  if (!PluginReady(state)) return;
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  const std::string feature = cfg.lsDrawFeature.GetText().c_str();
  const std::string shadows = cfg.dsShadows.GetText().c_str();
  cfg.lsDrawFeature.SetFromText("0", true);
  cfg.dsShadows.SetFromText("0", true);
  g_comparableMs = TimeFrames(state, PluginFrame);
  cfg.lsDrawFeature.SetFromText(feature.c_str(), true);
  cfg.dsShadows.SetFromText(shadows.c_str(), true);
}
BENCHMARK(WorldRenderComparable)->Unit(benchmark::kMillisecond);

// The box model's first mesh: position, normal and texture coordinates a vertex, its triangles.
bool PrepareBox(tln::IRenderer* r, tln_bench::GlBaseline& gl, TexelCopies& copies, tln::World& world) {
  tln::cGameModel* description = nullptr;
  g_sample.models->GetItemParam(g_sample.box, tln::ModelsServer::kParamDescription, &description);
  const tln::Mesh* mesh = description ? description->GetMesh(0) : nullptr;
  if (!mesh || mesh->GetVertexCount() < 1) return false;
  std::vector<float> vertices(size_t(mesh->GetVertexCount()) * 8);
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    mesh->GetVertexAttributes(reinterpret_cast<uint8_t*>(&vertices[size_t(v) * 8]),
                              tln::kVertexPosition | tln::kVertexNormal | tln::kVertexTexCoord0, v, 0, 0, 0.0f, false,
                              nullptr);
  }
  std::vector<uint16_t> indices;
  const auto* triangles = reinterpret_cast<const uint8_t*>(mesh->GetTriangles());
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    int32_t corners[3];
    std::memcpy(corners, triangles + size_t(t) * size_t(mesh->GetTriangleStride()), sizeof corners);
    for (int32_t c : corners) indices.push_back(uint16_t(c));
  }
  // The box's material takes the renderer's default diffuse texture.
  const ReadTexels& t = copies.TexelsOf(r->GetDefaultTexture(tln::IRenderer::kDefaultDiffuse));
  const int side = t.width == t.height && t.width > 0 && !t.texels.empty() ? t.width : 1;
  const std::vector<uint32_t> texels = side > 1 ? t.texels : std::vector<uint32_t>(1, 0xFFFFFFFFu);
  tln_bench::BoxLighting lighting;
  const CVector& sun = world.GetSunVector();
  const float toSun[3] = {sun.x, sun.y, sun.z};
  const float length = std::sqrt(toSun[0] * toSun[0] + toSun[1] * toSun[1] + toSun[2] * toSun[2]);
  const uint32_t diffuse = world.GetDiffuseColor();
  const uint32_t ambient = world.GetAmbientColor();
  for (int k = 0; k < 3; ++k) {
    lighting.toLight[k] = length > 0.0f ? toSun[k] / length : 0.0f;
    lighting.lightDiffuse[k] = float((diffuse >> (16 - 8 * k)) & 0xFF) / 255.0f;
    lighting.lightAmbient[k] = float((ambient >> (16 - 8 * k)) & 0xFF) / 255.0f;
  }
  return gl.PrepareMesh(vertices.data(), mesh->GetVertexCount(), indices.data(), int(indices.size()), side,
                        texels.data(), lighting);
}

// The lighting around the main pass as the frame binds it: per block (in the order ReadTerrain
// gives them) the normals' textures, the stock textures, the world's light colours and sun,
// and the sizes of the other targets the frame clears.
bool ReadLighting(tln::IRenderer* r, tln::World& world, TexelCopies& texels, tln_bench::GlBaseline::TerrainLighting& out) {
  tln::Landscape& land = *world.GetLandscape();
  const int perSide = land.GetCellsPerSide() / 128;
  std::map<int, bool> blocks;  // ReadTerrain's blocks, in its order
  for (int tile : land.GetMainTiles()) blocks[tile % 65536 / 8 + (tile / 65536 / 8) * perSide] = true;
  const int flat = texels.Of(r->GetDefaultTexture(tln::IRenderer::kDefaultBump), true);
  // The lit stock texture is the fur colour's built-in texture.
  out.lit = texels.Of(r->GetDefaultTexture(tln::IRenderer::kDefaultFurColour), true);
  for (const auto& [e, seen] : blocks) {
    const tln::ColorMapBlock& source = land.GetBlock(e);
    tln_bench::GlBaseline::TerrainLighting::Block block;
    block.blend = source.blendMaps[0] >= 0 ? texels.Of(source.blendMaps[0], false) : out.lit;
    for (int k = 0; k < 3; ++k) {
      const int s = source.detailSlots[k];
      const auto& details = land.GetDetails();
      const bool set = source.blendMaps[0] >= 0 && s >= 0 && size_t(s) < details.size() && details[size_t(s)].normalTexture >= 0;
      block.normals[k] = set ? texels.Of(details[size_t(s)].normalTexture, true) : flat;
    }
    out.blocks.push_back(block);
  }
  auto colour = [](uint32_t argb, float* to) {
    for (int k = 0; k < 3; ++k) to[k] = float((argb >> (16 - 8 * k)) & 0xFF) / 255.0f;
    to[3] = float(argb >> 24) / 255.0f;
  };
  colour(world.GetAmbientColor(), out.ambient);
  colour(world.GetDiffuseColor(), out.diffuse);
  colour(world.GetWeatherManager().GetColor(tln::WeatherManager::kShadow), out.shadow);
  colour(world.GetFogColor(), out.fog);
  const CVector& sun = world.GetSunVector();
  const float sunDir[4] = {sun.x, sun.y, sun.z, 0.0f};
  std::memcpy(out.sunDir, sunDir, sizeof sunDir);
  for (auto [target, clear] : g_sample.otherTargets) {
    tln_bench::GlBaseline::TerrainLighting::Cleared cleared;
    r->GetTextureSize(&target, &cleared.width, &cleared.height);
    cleared.argb = clear;
    out.otherTargets.push_back(cleared);
  }
  out.lightTarget = g_sample.lightTarget;
  for (auto [target, size] : {std::pair{g_sample.featureTarget, &out.featureSize}, std::pair{g_sample.maskTarget, &out.maskSize}})
    r->GetTextureSize(&target, &size->first, &size->second);
  return true;
}

// After the plug-in's runs: reading the renderer's texels back redoes its copies of them. With
// lit, the raw side draws the frame's lighting around the main pass too.
void RawFrame(benchmark::State& state, bool lit) {
  if (!g_sample.ready) {
    state.SkipWithError(("no sample level: " + g_sample.error).c_str());
    return;
  }
  tln_bench::GlBaseline gl(kWidth, kHeight);
  tln::IRenderer* r = g_sample.renderer;
  TexelCopies texels(r, &gl);
  tln_bench::GlBaseline::Terrain terrain;
  tln_bench::GlBaseline::TerrainLighting lighting;
  const bool prepared = gl.IsReady() && tln_bench::ReadTerrain(r, *g_sample.world, texels, g_sample.eye, terrain) && gl.PrepareTerrain(terrain) &&
                        PrepareBox(r, gl, texels, *g_sample.world) &&
                        (!lit || (ReadLighting(r, *g_sample.world, texels, lighting) && gl.PrepareLighting(lighting)));
  if (!prepared) {
    state.SkipWithError(("the raw side's set-up failed: " + gl.Error()).c_str());
    return;
  }
  const uint32_t clear = g_sample.world->GetFogColor();
  const auto& worlds = g_sample.drawnBoxWorlds;
  if (lit) {
    g_rawLitMs = TimeFrames(state, [&] {
      gl.DrawLitWorld(worlds.data(), int(worlds.size()), g_sample.view, g_sample.projection, clear);
    });
    g_rawLitDraws = gl.LitWorldDraws(int(worlds.size()));
    g_rawLitPixels = gl.ReadPixels();
    return;
  }
  g_rawMs = TimeFrames(state, [&] {
    gl.DrawWorld(worlds.data(), int(worlds.size()), g_sample.view, g_sample.projection, clear);
  });
  g_rawDraws = gl.WorldDraws(int(worlds.size()));
}

// Reads back every texture the raw side copies.
bool TexelsOfFrame(TexelCopies& read, tln_bench::GlBaseline::Terrain& terrain,
                   tln_bench::GlBaseline::TerrainLighting& lighting) {
  tln::IRenderer* r = g_sample.renderer;
  read.TexelsOf(r->GetDefaultTexture(tln::IRenderer::kDefaultDiffuse));
  return tln_bench::ReadTerrain(r, *g_sample.world, read, g_sample.eye, terrain) && ReadLighting(r, *g_sample.world, read, lighting);
}

void RawGl(benchmark::State& state) { RawFrame(state, false); }
BENCHMARK(RawGl)->Unit(benchmark::kMillisecond);
void RawGlLit(benchmark::State& state) { RawFrame(state, true); }
BENCHMARK(RawGlLit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The plug-in's window and the yardstick's context are off-screen without a display.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!g_sample.Start()) {
    std::printf("the sample level did not start: %s\n", g_sample.error.c_str());
  } else {
    // Both sides sample the same texels from the first timed frame on.
    TexelCopies read(g_sample.renderer, nullptr);
    tln_bench::GlBaseline::Terrain terrain;
    tln_bench::GlBaseline::TerrainLighting lighting;
    (void)TexelsOfFrame(read, terrain, lighting);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* what = "the sample level's frame at 1024 x 768";
  int result = 0;
  if (g_wholeMs <= 0.0 || g_rawLitMs <= 0.0) {
    std::printf("%s: a side did not run (plug-in %.2f ms, raw GL %.2f ms)\n", what, g_wholeMs, g_rawLitMs);
    result = 1;
  } else {
    std::printf("%s: draws a frame: plug-in %d (every pass), raw GL %d (the same passes)\n", what,
                g_sample.pluginDraws, g_rawLitDraws);
    for (int tolerance : {2, 8}) {
      const double share = tln_bench::AgreeingShare(g_pluginPixels, g_rawLitPixels, tolerance);
      if (share >= 0.0)
        std::printf("%s: %.1f%% of the two sides' pixels agree within %d/255\n", what, 100.0 * share, tolerance);
    }
    const double ratio = g_wholeMs / g_rawLitMs;
    std::printf("%s: plug-in %.2f ms/frame, raw GL %.2f ms/frame (budget %.1f ms at 60 Hz); ratio %.2f, target %.2f: %s\n",
                what, g_wholeMs, g_rawLitMs, tln_bench::kFrameBudgetMs, ratio, kTarget, ratio <= kTarget ? "met" : "missed");
    if (g_comparableMs > 0.0 && g_rawMs > 0.0) {
      const double part = g_comparableMs / g_rawMs;
      std::printf("%s without the normals and the shadows: plug-in %.2f ms/frame, raw GL %.2f ms/frame (main pass, "
                  "boxes, %d draws); ratio %.2f, target %.2f: %s\n",
                  what, g_comparableMs, g_rawMs, g_rawDraws, part, kTarget, part <= kTarget ? "met" : "missed");
    }
  }
  g_sample.Stop();
  return result;
}
