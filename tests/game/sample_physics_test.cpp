// The sample level simulated: a copy of the sample loaded by a world whose scene reaches a
// physics engine over the Bullet layer, with the groups the sample's level start makes.
// Rays find the terrain where the landscape says it is, a box comes to rest on it, a box
// hangs on a rope and a car stands on the terrain under its wheels.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
#include "physics/objects/CarNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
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
  // The sample level loaded into the client's world, its terrain's trigger map and collision
  // made as the game's level start asks once the world is in; null when it did not load.
  tln::Landscape* LoadLevel(tln::CClient& client) {
    client.CreateWorld();
    tln::g_Client = &client;
    tln::World& world = *client.GetWorld();
    tln::LevelCamera camera;
    if (world.Load(CStr("data/maps/sample.ssl"), &camera, true) != 1) return nullptr;
    tln::Landscape* land = world.GetLandscape();
    land->CreateTriggerMap();
    land->CreateCollision();
    return land;
  }
};

TEST_F(SamplePhysics, RaysFindTheTerrainABoxRestsOnItAndARopeHoldsABox) {
  tln::CClient client;
  tln::Landscape* level = LoadLevel(client);
  ASSERT_NE(level, nullptr);
  tln::Landscape& land = *level;
  tln::World& world = *client.GetWorld();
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

// The up axis of the terrain's own triangle under (x, z), from its heights a little to either
// side (the points stay inside one triangle).
CVector TerrainNormal(const tln::Landscape& land, float x, float z) {
  const float e = 0.01f;
  const float dx = (land.GetHeight(x + e, z) - land.GetHeight(x - e, z)) / (2 * e);
  const float dz = (land.GetHeight(x, z + e) - land.GetHeight(x, z - e)) / (2 * e);
  CVector n(-dx, 1.0f, -dz);
  n.Normalize();
  return n;
}

// A car restored in car mode 3 stands on the terrain under its four wheels: moved 20 along x,
// its up axis is the mean of the terrain's normals under the wheels there.
TEST_F(SamplePhysics, ARestoredCarMovedOverTheTerrainStandsOnTheMeanNormalUnderItsWheels) {
  tln::CClient client;
  tln::Landscape* land = LoadLevel(client);
  ASSERT_NE(land, nullptr);
  tln::cCarTemplate carTemplate;
  const CVector wheels[4] = {{-1.0f, 0, 1.5f}, {1.0f, 0, 1.5f}, {-1.0f, 0, -1.5f}, {1.0f, 0, -1.5f}};
  for (const CVector& w : wheels) carTemplate.AddWheel(w.x, w.y, w.z, 0.3f);
  std::vector<uint8_t> record(20);
  tln::RecordWriter out(record.data());
  out.U32(0, 16);
  out.U32(4, 3);
  out.U32(8, 3);
  out.U32(12, 0);
  out.Bytes(16, "car", 4);
  int read = 0;
  tln::IPhysicCar* car = engine.CreateCarFromRecord(&carTemplate, record.data(), record.size(), &read);
  ASSERT_EQ(read, 20);
  ASSERT_EQ(car->GetStatusB(), 3);

  const float z = 40.0f;
  for (const float x : {31.3f, 51.3f}) {
    car->SetPose(CVector(x, land->GetHeight(x, z), z), CVector(1, 1, 1), Quaternion());
    car->UpdateGround(0, 0);
    Matrix44 ground;
    car->GetGroundMatrix(ground);
    CVector up(ground._21, ground._22, ground._23);
    up.Normalize();
    CVector mean;
    for (const CVector& w : wheels) mean += TerrainNormal(*land, x + w.x, z + w.z);
    mean.Normalize();
    SCOPED_TRACE(x);
    // The terrain leans there: an upright car would miss it.
    EXPECT_GT(std::hypot(mean.x, mean.z), 0.02f);
    EXPECT_NEAR(up.x, mean.x, 0.01f);
    EXPECT_NEAR(up.y, mean.y, 0.01f);
    EXPECT_NEAR(up.z, mean.z, 0.01f);
  }
  engine.ReleaseCar(car);
  client.GetWorld()->Unload(true);
  tln::g_Client = nullptr;
}

}  // namespace
