// Particles drawn for real: the engine started on a copy of the sample data folder, the sample
// level loaded, one particle effect placed on the ground in front of a fixed camera and stepped
// at a fixed 1/30 s, and the world drawn by the renderer plug-in off-screen at 1024 x 768.
// Golden pictures tests/data/frames/particles_fire.png (the camp fire after 60 steps) and
// lightning_bolt.png (the bolt at its first regeneration), written with TLN_UPDATE_GOLDENS=1.
// Each scene is a test of its own: the emitters' rand() and the bolt's generator are process-wide,
// so a scene gives the same draws only when nothing else drew particles before it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/sample_app.h"
#include "tests/support/sample_level.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 6;
constexpr float kStepMs = 1000.0f / 30.0f;
// Where the effect stands; the camera six metres south of it and six up, looking down at it.
constexpr float kAtX = 42.0f;
constexpr float kAtZ = 28.0f;

struct Scene {
  const char* golden;
  const char* effect;
  // Steps after the first; 0 steps on until the effect's bounds change (a bolt laid anew).
  int steps;
  // How many pixels at least the effect changes in the view of the level alone.
  int shown;
};
void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.golden; }

// The pixels that differ clearly between two frames.
int Differing(const tln_test::Picture& a, const tln_test::Picture& b) {
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) n += tln_test::ChannelDistance(a.pixels[i], b.pixels[i]) > 24;
  return n;
}

class ParticlesFrame : public testing::TestWithParam<Scene> {};

TEST_P(ParticlesFrame, MatchesItsGolden) {
  const Scene& scene = GetParam();
  std::srand(1);
  const tln_test::SampleAppFolder folder("tln_particles_frame_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));

  tln_test::SampleLevel level;
  ASSERT_TRUE(level.loaded());
  tln::World& world = level.world();
  ASSERT_TRUE(world.GetWeatherManager().Update());
  const float ground = world.GetLandscape()->GetHeight(kAtX, kAtZ);

  const CVector eye(kAtX, ground + 6.0f, kAtZ - 6.0f), at(kAtX, ground + 1.2f, kAtZ), up(0.0f, 1.0f, 0.0f);
  Matrix44 view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, float(kWidth) / float(kHeight), 0.5f, 400.0f);
  const auto draw = [&](tln_test::Picture& frame) {
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    renderer->SetCameraViewMatrix(view);
    renderer->SetViewMatrix(view);
    renderer->SetProjectionMatrix(projection);
    // Twice with the clock held, so that every per-frame target is filled.
    for (int i = 0; i < 2; ++i) {
      if (!renderer->BeginScene()) return false;
      world.Render();
      renderer->EndScene();
      renderer->Present();
    }
    if (!control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight)) return false;
    for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
    return true;
  };
  tln_test::Picture empty;
  ASSERT_TRUE(draw(empty));

  tln::SgNode* node = level.Place(scene.effect, CVector(kAtX, ground, kAtZ));
  ASSERT_NE(node, nullptr) << scene.effect;
  ASSERT_EQ(node->GetClass(), &tln::SgParticlesNode::StaticClass());
  double now = 0.0;
  const auto step = [&] {
    now += kStepMs;
    node->Think(kStepMs, now, true);
    node->UpdateXForms(false, true);
  };
  step();
  if (scene.steps > 0) {
    for (int i = 0; i < scene.steps; ++i) step();
  } else {
    const Aabb first = node->GetBounds();
    ASSERT_LT(first.min.x, first.max.x);
    int steps = 0;
    for (; steps < 30 && node->GetBounds().min.x == first.min.x && node->GetBounds().max.y == first.max.y; ++steps) step();
    ASSERT_LT(steps, 30) << "the bolt was never laid anew";
  }
  ASSERT_NE(static_cast<tln::SgParticlesNode*>(node)->GetInstance(), nullptr);

  tln_test::Picture frame;
  ASSERT_TRUE(draw(frame));
  // The effect shows: a part of the view differs from the level alone.
  EXPECT_GT(Differing(frame, empty), scene.shown);
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath(std::string("frames/") + scene.golden + ".png"),
                                        kTolerance, scene.golden),
            "");
  const std::string log = tln_test::ReadFile(app.GetLogPath().c_str());
  EXPECT_EQ(log.find("[ Shader builder error ]"), std::string::npos) << log;
  EXPECT_EQ(log.find("PS:"), std::string::npos) << log;

  level.Unload();
  app.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Effects, ParticlesFrame,
                         testing::Values(Scene{"particles_fire", "data/effects/fire/fire.psm", 59, 20000},
                                         Scene{"lightning_bolt", "data/effects/lightning/bolt.psm", 0, 800}),
                         [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.golden); });

}  // namespace
