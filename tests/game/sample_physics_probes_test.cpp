// What AI units stand on, on a copy of the sample level: the box model's template, a character
// controller walking the terrain, stopped by a wall and climbing only a low step, and an
// activator's ray and capsule sweep meeting the terrain and the wall where they are.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/world/World.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/objects/CharacterControllerNovodex.h"
#include "physics/templates/ObjectTemplates.h"
#include "tests/support/compiled_effects.h"
#include "tests/support/physics_fakes.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/sample_physics_fixture.h"

namespace {

class SampleProbes : public tln_test::SamplePhysicsFixture {
 protected:
  SampleProbes() : SamplePhysicsFixture("tln_sample_probes_") {}

  // A static box of the landscape's group standing on the ground at (x, z), its top at top.
  tln::IPhysicRigidBody* Block(float x, float z, float bottom, float top, float halfX, float halfZ) {
    tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    const float halfY = (top - bottom) * 0.5f;
    body->AddBox(0, nullptr, engine.FindCollisionGroup("Landscape"), 1, CVector(), Quaternion(), CVector(1, 1, 1), halfX,
                 halfY, halfZ);
    body->SetPosition(x, bottom + halfY, z);
    engine.ActivateRigidBody(body);
    return body;
  }
  // r 0.5, h 1, step 0.5, slope 45 degrees, its base on the ground at (x, z).
  tln::cCharacterControllerNovodex* Walker(tln::Landscape& land, float x, float z) {
    auto* c = static_cast<tln::cCharacterControllerNovodex*>(engine.CreateCharacterController(nullptr));
    c->SetRadius(0.5f);
    c->SetHeight(1.0f);
    c->SetStepOffset(0.5f);
    c->SetSlopeLimit(45.0f);
    c->SetCollisionGroup("Dynamic");
    c->SetPosition(x, land.GetHeight(x, z) + 1.02f, z);
    engine.ActivateCharacterController(c);
    return c;
  }
  // Ten east in 60 moves, each pressing 0.1 down; the flags of the last.
  static int32_t WalkEast(tln::cCharacterControllerNovodex* c, float distance, int moves) {
    int32_t flags = 0;
    for (int i = 0; i < moves; ++i) {
      CVector p;
      c->GetPosition(p);
      c->Move(p.x + distance / static_cast<float>(moves), p.y - 0.1f, p.z, &flags, 0.0f);
    }
    return flags;
  }

};

TEST_F(SampleProbes, ControllersWalkTheTerrainAndProbesMeetItAndAWall) {
  tln::CClient client;
  client.CreateWorld();
  tln::g_Client = &client;
  tln::World& world = *client.GetWorld();
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  tln::Landscape& land = *world.GetLandscape();
  land.CreateTriggerMap();
  land.CreateCollision();

  // The sample's box model and its template.
  {
    tln::cGameModel box;
    ASSERT_TRUE(box.LoadFromXml(CStr("data/models/crvdGizmo/error/model.xml"), false));
    auto* t = static_cast<tln::cDecorationTemplate*>(box.GetDecorationTemplate());
    ASSERT_NE(t, nullptr);
    const int32_t body = t->FindBody("error");
    ASSERT_EQ(body, 0);
    ASSERT_EQ(t->GetShapeCount(body), 1);
    EXPECT_EQ(t->GetShapeKind(body, 0), 5);
  }

  // Over the terrain: the base stays on the ground, which is met below.
  const float x0 = 30.0f, z0 = 40.0f;
  tln::cCharacterControllerNovodex* walker = Walker(land, x0, z0);
  for (int i = 0; i < 60; ++i) {
    CVector p;
    walker->GetPosition(p);
    int32_t flags = 0;
    walker->Move(p.x + 10.0f / 60.0f, p.y - 0.1f, p.z, &flags, 0.0f);
    walker->GetPosition(p);
    ASSERT_NEAR(p.y - 1.0f, land.GetHeight(p.x, p.z), 0.05f) << "move " << i << " at " << p.x;
    ASSERT_EQ(flags & 1, 1) << "move " << i;
  }
  CVector p;
  walker->GetPosition(p);
  EXPECT_NEAR(p.x, x0 + 10.0f, 0.02f);

  // A wall across the way, owned by an object: the walk stops short of it.
  tln_test::FakePhysicObject owner;
  const float wallX = x0 + 14.0f;
  const float ground = land.GetHeight(wallX, z0);
  tln::IPhysicRigidBody* wall = Block(wallX + 0.5f, z0, ground - 5.0f, ground + 10.0f, 0.5f, 4.0f);
  wall->SetOwner(&owner);
  const int32_t flags = WalkEast(walker, 6.0f, 36);
  EXPECT_EQ(flags & 2, 2);
  walker->GetPosition(p);
  EXPECT_NEAR(p.x, wallX - 0.5f, 0.05f);
  bool named = false;
  for (int32_t i = 0; i < walker->GetContactCount(); ++i) named = named || walker->GetContactBody(i) == wall;
  EXPECT_TRUE(named);

  // An activator's ray finds the terrain, and its capsule sweep the wall's face.
  auto* probe = static_cast<tln::cActivatorNovodex*>(engine.CreateActivator(nullptr));
  probe->SetSweepCollisionGroup("Dynamic");
  probe->SetRayTraceCollisionGroup("Dynamic");
  engine.ActivateActivator(probe);
  const float rx = 52.3f, rz = 61.7f;
  ASSERT_GE(probe->RayTrace(CVector(rx, 100, rz), CVector(rx, -100, rz)), 1);
  EXPECT_NEAR(probe->GetRayHitPoint(0).y, land.GetHeight(rx, rz), 0.01f);
  probe->SweepCapsule(CVector(wallX - 5.0f, ground + 3.0f, z0), Quaternion(), 0.5f, 1.0f, CVector(10, 0, 0));
  bool face = false;
  for (int32_t i = 0; i < probe->GetSweepHitCount(); ++i) {
    if (probe->GetSweepHitBody(i) != wall) continue;
    face = true;
    EXPECT_NEAR(probe->GetSweepHitPoint(i).x, wallX, 0.01f);
  }
  EXPECT_TRUE(face);

  // Steps on the terrain: 0.3 is climbed, 0.8 is not.
  struct Case {
    float step;
    bool climbed;
  };
  float z = z0 + 20.0f;
  for (const Case& c : {Case{0.3f, true}, Case{0.8f, false}}) {
    SCOPED_TRACE(c.step);
    const float sx = x0 + 3.0f;
    const float top = land.GetHeight(sx - 1.0f, z) + c.step;
    Block(sx + 1.0f, z, top - 5.0f, top, 1.0f, 1.5f);
    tln::cCharacterControllerNovodex* w = Walker(land, x0, z);
    WalkEast(w, 3.5f, 21);
    w->GetPosition(p);
    if (c.climbed) {
      EXPECT_NEAR(p.y - 1.0f, top, 0.05f);
      EXPECT_GT(p.x, sx);
    } else {
      EXPECT_LT(p.x, sx - 0.4f);
    }
    engine.ReleaseCharacterController(w);
    z += 10.0f;
  }
  world.Unload(true);
  tln::g_Client = nullptr;
}

}  // namespace
