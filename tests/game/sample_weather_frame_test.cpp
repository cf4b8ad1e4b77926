// The sample level's sky as a player sees it: the engine started on a copy of the sample data
// folder, the level loaded by the client's world at noon of the game clock, and one frame drawn
// off-screen at 1024 x 768 from a camera turned up towards the sun with the clocks held. Three
// golden pictures in tests/data/frames (written with TLN_UPDATE_GOLDENS=1):
// - sample_weather_clear.png: the "clear" weather's cloud dome, the sun's glow and halos, the
//   terrain and the boxes in the weather's colours;
// - sample_weather_fog.png: the same view once a script made "fog" the active weather;
// - sample_weather_skybox.png: SkyType 0, a sky box of six faces of their own colours.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/Weather/WeatherManager.h"
#include "engine/app/Application.h"
#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/script/ScriptServer.h"
#include "engine/world/LensFlare.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/sample_app.h"
#include "tests/support/script_eval.h"
#include "tests/support/tga_image.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 6;

// West of the boxes on the ground, facing the sun's azimuth (45 degrees) and turned up 28
// degrees, with a field of view of 90 degrees: the sun (53 degrees up) sits in the upper half,
// the dome above, the ground and the boxes below.
void LookTowardsTheSun(tln::IRenderer* renderer, const CVector& eye) {
  const float pitch = 28.0f * 0.017453292f;
  const CVector ahead(0.70710678f * std::cos(pitch), std::sin(pitch), 0.70710678f * std::cos(pitch));
  const CVector at = eye + ahead * 10.0f, up(0.0f, 1.0f, 0.0f);
  Matrix44 view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, float(kWidth) / float(kHeight), 0.5f, 400.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
}

uint32_t Noon() { return 100000u; }

TEST(SampleWeatherFrame, TheSkyOfEachWeatherMatchesItsGolden) {
  const tln_test::SampleAppFolder folder("tln_sample_weather_");
  ASSERT_TRUE(folder.ready());
  // The six sky faces of the box view, each a colour of its own.
  const uint32_t faceColours[6] = {0xFFC04040u, 0xFF40C040u, 0xFF4040C0u, 0xFFC0C040u, 0xFF40C0C0u, 0xFFC040C0u};
  std::filesystem::create_directories("data/textures/sky");
  for (int i = 0; i < 6; ++i) {
    tln_test::WriteFile("data/textures/sky/face" + std::to_string(i) + ".tga", tln_test::SolidTga(16, 16, faceColours[i]));
  }
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  // The clocks held: no cloud scroll between frames, the flare's fade settled at once.
  tln::SetWeatherClock([] { return 0.0; }, [] { return 0.0; });
  tln::LensFlare::SetClock(&Noon);

  auto client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  tln::World& world = *client->GetWorld();
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  tln::WeatherManager& weather = world.GetWeatherManager();
  weather.SetGameDateHook([](int out[3]) {
    out[0] = 12;
    out[1] = out[2] = 0;
  });
  ASSERT_TRUE(weather.Update());
  ASSERT_STREQ(world.GetCurrentLevel()->GetWeatherName().c_str(), "clear");
  auto* models = static_cast<tln::ModelsServer*>(app.Servers().models);
  const int box = models ? models->AcquireItem(CStr("data/models/crvdGizmo/error/model.xml")) : -1;
  ASSERT_GE(box, 0);
  tln::SceneGraph* sg = world.GetSceneGraph();
  tln::Landscape* ground = world.GetLandscape();
  ASSERT_NE(ground, nullptr);
  for (const CVector& at : {CVector(30, 0, 60), CVector(34, 0, 60)}) {
    tln::SgNode* node = models->CreateNode(box);
    ASSERT_NE(node, nullptr);
    node->SetOriginAbs(CVector(at.x, ground->GetHeight(at.x, at.z), at.z));
    node->UpdateXForms(false, true);
    sg->GetRoot().AddChild(node);
    sg->InsertNode(node);
  }
  const CVector eye(20.0f, ground->GetHeight(20.0f, 48.0f) + 2.5f, 48.0f);

  lua_State* L = tln::ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  tln_test::SetGlobalObject(L, "wm", &weather);
  const struct View {
    const char* golden;
    const char* script;  // run before the frame; null: none
    bool skyBox;
  } views[] = {
      {"sample_weather_clear", nullptr, false},
      {"sample_weather_fog", "wm:SetActiveWeather(1) return wm:GetActiveWeather():GetName()", false},
      {"sample_weather_skybox", nullptr, true},
  };
  tln_test::Picture frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.pixels.assign(size_t(kWidth) * kHeight, 0);
  for (const View& view : views) {
    SCOPED_TRACE(view.golden);
    if (view.script) {
      EXPECT_EQ(tln_test::EvalOn(L, view.script), "fog");
    }
    if (view.skyBox) {
      tln::Level* level = world.GetCurrentLevel();
      level->SetSkyType(0);
      for (int i = 0; i < 6; ++i) level->SetSkyFace(i, CStr(("data/textures/sky/face" + std::to_string(i) + ".tga").c_str()));
      weather.LoadSkyTextures();
    }
    weather.Update();
    LookTowardsTheSun(renderer, eye);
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
  }
  lua_pushnil(L);
  lua_setglobal(L, "wm");
  world.Unload(true);
  tln::g_Client = nullptr;
  client.reset();
  tln::LensFlare::SetClock(nullptr);
  tln::SetWeatherClock(nullptr, nullptr);
  app.Shutdown();
}

}  // namespace
