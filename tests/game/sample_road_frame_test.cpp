// The sample level's road off-screen at 1024 x 768: the gravel road of its road file bent over
// the hills from the pond towards the boxes, against its golden frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/app/Application.h"
#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/golden_image.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 6;

TEST(SampleRoadFrame, TheRoadFromThePondMatchesItsGolden) {
  const tln_test::SampleAppFolder folder("tln_sample_road_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  auto client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  tln::World& world = *client->GetWorld();
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  // The four nodes of the level's road file, three pieces of the set "gravel".
  tln::RoadManager& roads = world.GetRoadManager();
  ASSERT_EQ(roads.GetRoadSetHandleByName(CStr("gravel")), 0);
  ASSERT_NE(roads.GetRootNode(), nullptr);
  ASSERT_EQ(roads.GetRootNode()->GetNumChildren(), 4);
  int pieces = 0;
  for (const tln::Object* o = roads.GetRootNode()->GetFirstChild(); o; o = o->GetNextSibling()) {
    pieces += static_cast<const tln::RoadNode*>(o)->deformed.empty() ? 0 : 1;
  }
  EXPECT_EQ(pieces, 3);
  ASSERT_TRUE(world.GetWeatherManager().Update());
  // From above the pond, looking along the road up the hill.
  const CVector eye(14.0f, 24.0f, 8.0f), at(32.0f, 8.0f, 44.0f), up(0.0f, 1.0f, 0.0f);
  Matrix44 view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, float(kWidth) / float(kHeight), 0.5f, 400.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
  // The clock held: the second frame draws what the first did with every target filled.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(renderer->BeginScene());
    world.Render();
    renderer->EndScene();
    renderer->Present();
  }
  EXPECT_EQ(roads.GetTriangleCount() > 0, true);
  tln_test::Picture frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.pixels.assign(size_t(kWidth) * kHeight, 0);
  ASSERT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
  for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath("frames/sample_road.png"), kTolerance, "sample_road"), "");
  world.Unload(true);
  tln::g_Client = nullptr;
  client.reset();
  app.Shutdown();
}

}  // namespace
