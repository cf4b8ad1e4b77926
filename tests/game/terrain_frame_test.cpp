// The sample level's painted ground seen from the level's own camera: the engine started on a
// copy of the sample, the level loaded by the client's world with its boxes where the dynamic
// scene's script places them, and one frame drawn off-screen at 1024 x 768 with the clock held.
// Goldens tests/data/frames/sample_terrain.png (the six-slot paint over two blend maps, the grass
// and the boxes' sun shadows) and sample_terrain_unshadowed.png (the same with dsShadows 0),
// written with TLN_UPDATE_GOLDENS=1. Golden sample_ground_marks.png: the same view with the ring
// sprite and the orange light that the level's script GroundMarks.lua lays on the ground.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/app/Camera.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/servers/serverLights.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/script/ScriptServer.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 6;

// The level file's camera as the game sets it: the view moved to its position and turned by
// its angles, its field of view fitted to the window, the far plane at 2000.
void LookFromTheLevelCamera(tln::IRenderer* renderer, const tln::LevelCamera& level) {
  tln::CCamera camera;
  camera.SetRotation(level.yaw, level.pitch, level.roll);
  camera.SetFov(camera.GetFov(), float(kWidth), float(kHeight));
  Matrix44 translation, angles, view, projection;
  translation._41 = -level.worldOrigin.x;
  translation._42 = -level.worldOrigin.y;
  translation._43 = -level.worldOrigin.z;
  camera.GetRotationMatrix(angles);
  D3DXMatrixMultiply(&view, &translation, &angles);
  const float nearDist = g_Kernel->GetEngineCfg().worldMinViewDistance.GetFloat();
  D3DXMatrixPerspectiveFovLH(&projection, camera.GetFovY() * 0.017453292f, camera.GetAspect(), nearDist, 2000.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
}

TEST(TerrainFrame, ThePaintedGroundGrassAndShadowsMatchTheirGoldens) {
  const tln_test::SampleAppFolder folder("tln_terrain_frame_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app)) << tln_test::ReadFile(app.GetLogPath().c_str());
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  auto* models = static_cast<tln::ModelsServer*>(app.Servers().models);
  ASSERT_NE(models, nullptr);
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  const struct View {
    const char* golden;
    const char* shadows;
  } views[] = {{"sample_terrain", "2"}, {"sample_terrain_unshadowed", "0"}};
  for (const View& view : views) {
    SCOPED_TRACE(view.golden);
    cfg.dsShadows.SetFromText(view.shadows, true);
    auto client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    tln::World& world = *client->GetWorld();
    tln::LevelCamera camera;
    ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
    tln::Landscape* land = world.GetLandscape();
    ASSERT_NE(land, nullptr);
    // The sample's paint and grass arrived: both blend maps, six slots, four details with their
    // normal maps, and the grass file's model with its tufts.
    ASSERT_GE(land->GetBlock(0).blendMaps[1], 0);
    for (int s = 0; s < 6; ++s) EXPECT_GE(land->GetBlock(0).detailSlots[s], 0) << s;
    ASSERT_EQ(land->GetDetails().size(), 4u);
    for (const tln::DetailTexture& d : land->GetDetails()) EXPECT_GE(d.normalTexture, 0) << d.name.c_str();
    const std::string log = tln_test::ReadFile(app.GetLogPath().c_str());
    ASSERT_EQ(land->GetGrass().GetModelCount(), 1) << log;
    EXPECT_EQ(log.find("Grass::Load"), std::string::npos) << log;
    EXPECT_EQ(log.find("Grass: "), std::string::npos) << log;
    tln::SceneGraph* sg = world.GetSceneGraph();
    ASSERT_NE(sg, nullptr);
    const int box = models->AcquireItem(CStr("data/models/crvdGizmo/error/model.xml"));
    ASSERT_GE(box, 0);
    for (const CVector& at : {CVector(30, 0, 60), CVector(34, 0, 60), CVector(30, 0, 20)}) {
      tln::SgNode* node = models->CreateNode(box);
      ASSERT_NE(node, nullptr);
      node->SetOriginAbs(CVector(at.x, land->GetHeight(at.x, at.z), at.z));
      node->UpdateXForms(false, true);
      sg->GetRoot().AddChild(node);
      sg->InsertNode(node);
    }
    LookFromTheLevelCamera(renderer, camera);
    // The clock held: the second frame draws what the first did with every per-frame target
    // filled.
    tln_test::Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(renderer->BeginScene());
      world.Render();
      renderer->EndScene();
      renderer->Present();
    }
    ASSERT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
    for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
    EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath(std::string("frames/") + view.golden + ".png"),
                                          kTolerance, view.golden),
              "");
    world.Unload(true);
    tln::g_Client = nullptr;
  }
  cfg.dsShadows.SetFromText("2", true);
  app.Shutdown();
}

// The level's own script places a ring sprite and a light on the ground through game objects,
// as the dynamic scene does when the level loads; the sprites and lights servers lay them on
// the terrain in the world frame.
TEST(TerrainFrame, TheGroundMarksTheLevelScriptPlacesMatchTheirGolden) {
  const tln_test::SampleAppFolder folder("tln_ground_marks_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app)) << tln_test::ReadFile(app.GetLogPath().c_str());
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  ASSERT_NE(ai::g_AIServer, nullptr);
  tln::ScriptServer* scripts = g_Kernel->GetScriptServer();
  ASSERT_NE(scripts, nullptr);
  auto client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  tln::World& world = *client->GetWorld();
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  ai::g_AIServer->Init(&world);
  scripts->ExecuteFile("data/maps/sample/GroundMarks.lua");
  const std::string log = tln_test::ReadFile(app.GetLogPath().c_str());
  for (const char* line : {"GroundMarks.lua: data/sprites/ground_ring.tga placed at (46.", "GroundMarks.lua: light_1 placed at (36."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  EXPECT_EQ(log.find("Can't create node with modelname"), std::string::npos) << log;
  LookFromTheLevelCamera(renderer, camera);
  tln_test::Picture frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.pixels.assign(size_t(kWidth) * kHeight, 0);
  for (int i = 0; i < 2; ++i) {
    control->ClearCalls();
    control->EnableCallLog(i == 1);
    ASSERT_TRUE(renderer->BeginScene());
    world.Render();
    renderer->EndScene();
    renderer->Present();
  }
  control->EnableCallLog(false);
  // Both reached the ground: the ring through the sprite overlay's pair, the light's pool
  // through the dynamic-light pass.
  std::string calls;
  for (int i = 0; i < control->CallCount(); ++i) calls += std::string(control->Call(i)) + "\n";
  control->ClearCalls();
  const struct Bracket {
    const char* what;
    const char* open;
    const char* close;
  } brackets[] = {{"the ring", "SetAlphaBlend(2, 0)\nSetAlphaTest(1)\n", "ClearStageOption(0)\n"},
                  {"the light", "PushLightingMode(0)\n", "PopLightingMode()\n"}};
  for (const Bracket& b : brackets) {
    const size_t open = calls.find(b.open);
    ASSERT_NE(open, std::string::npos) << b.what << " in\n" << calls;
    const size_t draw = calls.find("DrawIndexedShaded(4, ", open);
    EXPECT_LT(draw, calls.find(b.close, open)) << b.what << " in\n" << calls;
  }
  ASSERT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
  for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath("frames/sample_ground_marks.png"), kTolerance,
                                        "sample_ground_marks"),
            "");

  // The pool lights the ground under the light well beyond what the sun alone gives it: with
  // the light switched off, the same ground points keep less than 4/7 of their red. (A
  // lighting factor clamped to 1 would leave the sun-lit ground little to gain.)
  auto* lights = static_cast<tln::LightsServer*>(app.Servers().lights);
  ASSERT_NE(lights, nullptr);
  ASSERT_EQ(lights->GetLightNodes().size(), 1u);
  tln::SgLightNode* light = lights->GetLightNodes()[0];
  const CVector foot = light->GetWorldOrigin();
  light->SetLightOn(false);
  std::vector<uint32_t> unlit(frame.pixels.size());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(renderer->BeginScene());
    world.Render();
    renderer->EndScene();
    renderer->Present();
  }
  ASSERT_TRUE(control->ReadBackBuffer(unlit.data(), kWidth, kHeight));
  CMatrix view;
  CMatrix projection;
  renderer->GetViewMatrix(&view);
  renderer->GetProjectionMatrix(&projection);
  Matrix44 viewProj;
  D3DXMatrixMultiply(&viewProj, &view, &projection);
  tln::Landscape* land = world.GetLandscape();
  ASSERT_NE(land, nullptr);
  int litRed = 0;
  int unlitRed = 0;
  for (int dz = -2; dz <= 2; ++dz) {
    for (int dx = -2; dx <= 2; ++dx) {
      const CVector ground(foot.x + float(dx), land->GetHeight(foot.x + float(dx), foot.z + float(dz)), foot.z + float(dz));
      CVector clip;
      D3DXVec3TransformCoord(&clip, &ground, &viewProj);
      const int x = int((clip.x + 1.0f) * 0.5f * kWidth);
      const int y = int((1.0f - clip.y) * 0.5f * kHeight);
      ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << x << ", " << y;
      litRed += int((frame.pixels[size_t(y) * kWidth + x] >> 16) & 0xFF);
      unlitRed += int((unlit[size_t(y) * kWidth + x] >> 16) & 0xFF);
    }
  }
  EXPECT_GT(litRed * 4, unlitRed * 7) << "red with the light " << litRed << ", without " << unlitRed;
  ai::g_AIServer->Unload();
  world.Unload(true);
  tln::g_Client = nullptr;
  app.Shutdown();
}

}  // namespace

// The level's scripts place, besides the ground marks, a flickering point light, a spot light
// over a shiny box and a cube-map node beside the box, and the box behind the level's portal;
// the frame from the level's camera: the ring, the lights' pools on the terrain, the box behind
// the portal seen through it and the shiny box.
TEST(TerrainFrame, TheLevelsLightsSpriteAndCubeMapMatchTheirGolden) {
  const tln_test::SampleAppFolder folder("tln_scene_lights_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app)) << tln_test::ReadFile(app.GetLogPath().c_str());
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  ASSERT_NE(ai::g_AIServer, nullptr);
  tln::ScriptServer* scripts = g_Kernel->GetScriptServer();
  ASSERT_NE(scripts, nullptr);
  auto client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  tln::World& world = *client->GetWorld();
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  ai::g_AIServer->Init(&world);
  for (const char* script : {"data/maps/sample/GroundMarks.lua", "data/maps/sample/PortalView.lua",
                             "data/maps/sample/SceneLights.lua"})
    scripts->ExecuteFile(script);
  const std::string log = tln_test::ReadFile(app.GetLogPath().c_str());
  for (const char* line : {"SceneLights.lua: light_1 301 placed at (33.", "SceneLights.lua: light_1 302 placed at (51.",
                           "SceneLights.lua: data/models/sample/shiny/model.xml 303 placed at (51.",
                           "SceneLights.lua: cube_map_static 304 placed at (48.5", "PortalView.lua: box 201 placed at (41."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  EXPECT_EQ(log.find("Can't create node with modelname"), std::string::npos) << log;
  EXPECT_EQ(log.find("Can't find 'General' tag"), std::string::npos) << log;
  LookFromTheLevelCamera(renderer, camera);
  tln_test::Picture frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.pixels.assign(size_t(kWidth) * kHeight, 0);
  // The clock held: the second frame draws what the first did with every per-frame target
  // filled.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(renderer->BeginScene());
    world.Render();
    renderer->EndScene();
    renderer->Present();
  }
  ASSERT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
  for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath("frames/sample_scene_lights.png"), kTolerance,
                                        "sample_scene_lights"),
            "");
  ai::g_AIServer->Unload();
  world.Unload(true);
  tln::g_Client = nullptr;
  app.Shutdown();
}
