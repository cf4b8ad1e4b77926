// The sample level simulated: a copy of the sample loaded by a world whose scene reaches a
// physics engine over the Bullet layer, with the groups the sample's level start makes.
// Rays find the terrain where the landscape says it is, a box comes to rest on it and a box
// hangs on a rope.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/file/FileServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "engine/world/World.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/IPhysicRope.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/compiled_effects.h"
#include "tests/support/file_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/sample_physics_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::IPhysicRigidBody;

class SamplePhysics : public tln_test::SamplePhysicsFixture {
 protected:
  SamplePhysics() : SamplePhysicsFixture("tln_sample_physics_") {}

  IPhysicRigidBody* Box(const CVector& at, float mass) {
    IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    body->AddBox(0, nullptr, dynamic, mass, CVector(), Quaternion(), CVector(1, 1, 1), 0.5f, 0.5f, 0.5f);
    body->SetPosition(at.x, at.y, at.z);
    body->SetDynamic();
    engine.ActivateRigidBody(body);
    return body;
  }

};

TEST_F(SamplePhysics, RaysFindTheTerrainABoxRestsOnItAndARopeHoldsABox) {
  tln::CClient client;
  client.CreateWorld();
  tln::g_Client = &client;
  tln::World& world = *client.GetWorld();
  tln::LevelCamera camera;
  ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
  tln::Landscape& land = *world.GetLandscape();
  // As the game's level start asks once the world is in.
  land.CreateTriggerMap();
  land.CreateCollision();
  const float cell = land.GetCellSize();
  const int cells = land.GetGridSize() - 1;
  ASSERT_GT(cells, 8);

  // Vertices, and points of both triangles of cells: the z negation reverses the field's rows,
  // and only the right diagonal gives the landscape's heights inside a cell.
  for (int i = 0; i < 50; ++i) {
    const float c = float(1 + (i * 7) % (cells - 2));
    const float r = float(1 + (i * 11) % (cells - 2));
    const float offsets[3][2] = {{0.0f, 0.0f}, {0.3f, 0.2f}, {0.8f, 0.7f}};
    const float x = (c + offsets[i % 3][0]) * cell;
    const float z = (r + offsets[i % 3][1]) * cell;
    CVector point;
    ASSERT_TRUE(engine.RaycastStatic(x, 1000.0f, z, 0, -1, 0, &point, nullptr)) << x << ", " << z;
    EXPECT_NEAR(point.y, land.GetHeight(x, z), 0.01f) << "at " << x << ", " << z;
  }

  const float ground = land.GetHeight(30.0f, 40.0f);
  IPhysicRigidBody* resting = Box(CVector(30.0f, ground + 5.0f, 40.0f), 0.0f);
  const float anchorGround = land.GetHeight(50.0f, 40.0f);
  const CVector anchor(50.0f, anchorGround + 12.0f, 40.0f);
  IPhysicRigidBody* hanging = Box(CVector(anchor.x, anchor.y - 2.0f, anchor.z), 10.0f);
  tln::IPhysicRope* rope = engine.CreateRope(nullptr, hanging);
  rope->SetPosition(&anchor);
  rope->SetDistances(0.0f, 3.0f, 1000.0f);
  engine.ActivateRope(rope);
  for (int frame = 0; frame < 300; ++frame) engine.Simulate(1.0f / 60.0f, false);

  CVector p;
  resting->GetPosition(p);
  // On the ground where it came to rest.
  EXPECT_NEAR(p.y, land.GetHeight(p.x, p.z) + 0.5f, 0.05f) << p.x << ", " << p.z << " from ground " << ground;
  EXPECT_TRUE(resting->IsSleeping());
  hanging->GetPosition(p);
  EXPECT_NEAR(p.x, anchor.x, 0.05f);
  EXPECT_NEAR(p.z, anchor.z, 0.05f);
  EXPECT_NEAR(anchor.y - p.y, 3.0f, 0.05f);

  EXPECT_EQ(engine.DumpResources(), 0);
  bool field = false;
  for (const std::string& line : tln_test::SplitLines(tln_test::ReadFile("physics_resources.log"))) {
    field = field || line.find("part of height field") != std::string::npos;
  }
  EXPECT_TRUE(field);
  world.Unload(true);
  tln::g_Client = nullptr;
}

}  // namespace
