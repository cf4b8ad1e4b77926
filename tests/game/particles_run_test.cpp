// The sample's camp fire in a run of the engine: started on a copy of the sample data folder,
// the sample level loaded, the fire placed where the start-up script places it, and its node
// stepped at a fixed 1/30 s for 60 frames; its live count and bounds then match a separate
// integration of its file.
#include <gtest/gtest.h>

#include "core/random.h"
#include "engine/app/Application.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/world/World.h"
#include "tests/engine/scene/particles/fire_reference.h"
#include "tests/support/sample_app.h"
#include "tests/support/sample_level.h"

namespace {

// The fixed frame time, as the timer keeps it (a double): the node thinks once a thirtieth of a
// second, so every frame updates it.
constexpr double kStepMs = 1000.0 / 30.0;
constexpr int kFrames = 60;

TEST(ParticlesRun, TheSampleFireAfter60FramesMatchesItsReferenceIntegration) {
  const tln_test::SampleAppFolder folder("tln_particles_run_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
  tln_test::SampleLevel level;
  ASSERT_TRUE(level.loaded());
  tln::World& world = level.world();

  // Where scripts/autoexec.lua places the fire: (40, the ground, 28).
  const CVector at(40.0f, world.GetLandscape()->GetHeight(40.0f, 28.0f), 28.0f);
  tln::SgNode* node = level.Place("data/effects/fire/fire.psm", at);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->GetClass(), &tln::SgParticlesNode::StaticClass());
  // The emitter's draws from the first frame on are the reference's (placing the node draws from
  // the generator too).
  tln::SRand(7);
  double now = 0.0;
  for (int frame = 0; frame < kFrames; ++frame) {
    now += kStepMs;
    node->Think(static_cast<float>(kStepMs), now, true);
    node->UpdateXForms(false, true);
  }
  const tln::ParticleInstance* instance = static_cast<tln::SgParticlesNode*>(node)->GetInstance();
  ASSERT_NE(instance, nullptr);
  // Every frame updated the fire.
  EXPECT_NEAR(instance->time, kFrames / 30.0f, 1e-3f);

  tln::SRand(7);
  // The step the node hands its update: the frame's milliseconds as a float, in seconds.
  const tln_test::FireReference reference =
      tln_test::IntegrateSampleFire(kFrames, static_cast<float>(kStepMs) / 1000.0f);
  EXPECT_GT(reference.live, 60);
  EXPECT_NEAR(instance->liveCount, reference.live, 1);
  const Aabb bounds = node->GetBounds();
  const float* got[2] = {&bounds.min.x, &bounds.max.x};
  const float* want[2] = {&reference.lo.x, &reference.hi.x};
  for (int axis = 0; axis < 3; ++axis) {
    for (int end = 0; end < 2; ++end) EXPECT_NEAR(got[end][axis], want[end][axis], 1e-3f) << axis << " " << end;
  }

  level.Unload();
  app.Shutdown();
}

}  // namespace
