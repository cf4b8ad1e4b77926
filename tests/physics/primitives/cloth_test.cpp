// Cloths through the engine over the Bullet layer: a grid mesh and its settings handed in
// through the source reader, the soft body placed by the pose and scale, the receive buffers,
// pins to the world and to a body, the description's flags, the wind's timing and draws, and
// model data the cloth refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/random.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/primitives/ClothNovodex.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {

using tln::cClothNovodex;

// A model's cloth as the reader sees it: a square grid of side vertices in y = 0, spacing 0.1.
struct Grid {
  // Kept apart from the vectors so that a test can report counts the arrays do not have; the
  // reader hands out this field, not vertices.size().
  int vertexCount = 0;
  int triangleCount = 0;
  std::vector<CVector> vertices;
  std::vector<int32_t> triangles;
  bool nullTriangles = false;
  tln::ClothSettings settings;
  std::vector<int> attachments;  // one a vertex, -1 free
};

// Vertices go row by row with x running fastest, so vertex (x, z) has index z * side + x. A side
// of 10 gives 100 vertices with corners 0, 9, 90 and 99, and 9 * 9 * 2 = 162 triangles.
Grid MakeGrid(int side) {
  Grid g;
  for (int z = 0; z < side; ++z) {
    for (int x = 0; x < side; ++x) g.vertices.emplace_back(0.1f * x, 0.0f, 0.1f * z);
  }
  for (int z = 0; z + 1 < side; ++z) {
    for (int x = 0; x + 1 < side; ++x) {
      // Each cell is split along its a-d diagonal. The first cell of a side-3 grid has a = 0, b =
      // 1, c = 3, d = 4 and gives the triangles 0, 1, 4 and 0, 4, 3.
      const int a = z * side + x, b = a + 1, c = a + side, d = c + 1;
      g.triangles.insert(g.triangles.end(), {a, b, d, a, d, c});
    }
  }
  g.vertexCount = static_cast<int>(g.vertices.size());
  g.triangleCount = static_cast<int>(g.triangles.size() / 3);
  g.attachments.assign(g.vertices.size(), -1);
  g.settings.values[0] = 0.01f;  // thickness
  g.settings.values[1] = 1.0f;   // density
  g.settings.values[2] = 0.5f;   // bending
  g.settings.values[3] = 1.0f;   // stretching
  g.settings.values[4] = 0.2f;   // damping
  g.settings.values[5] = 0.5f;   // friction
  g.settings.gravity = true;
  return g;
}

// The mesh and geometry pointers are only disguised Grid addresses: Make casts one Grid to both
// types and these casts undo that. Nothing may use them as a real Mesh or Geometry.
const Grid& Of(const tln::Mesh* mesh) { return *reinterpret_cast<const Grid*>(mesh); }
const Grid& Of(const tln::Geometry* geometry) { return *reinterpret_cast<const Grid*>(geometry); }

// The entries are positional. The vertex entry indexes the vector without checking, so a cloth
// with a false vertex count has to be refused before its vertices are read. The constant normal
// (0, 7, 0) is deliberately not of unit length, which lets a test tell it from a simulated one.
const tln::ClothSourceReader kReader{
    [](const tln::Mesh* m) { return Of(m).vertexCount; },
    [](const tln::Mesh* m, void*, int v, CVector& out) { out = Of(m).vertices[static_cast<size_t>(v)]; },
    [](const tln::Mesh*, void*, int, CVector& out) { out = CVector(0, 7, 0); },
    [](const tln::Mesh* m) { return Of(m).triangleCount; },
    [](const tln::Mesh* m) { return Of(m).nullTriangles ? nullptr : Of(m).triangles.data(); },
    [](const tln::Geometry* g, tln::ClothSettings& out) { out = Of(g).settings; },
    [](const tln::Geometry* g, int v) { return Of(g).attachments[static_cast<size_t>(v)]; },
};

class Cloths : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    tln::SetClothSourceReader(kReader);
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    engine.StartOutput(0);
    engine.SetGravity(0, -9.81f, 0);
  }
  // The reader is set through a free function and not on the engine, so it is replaced by an empty
  // one here rather than left in place for later tests.
  void TearDown() override { tln::SetClothSourceReader({}); }
  // Source, position and scale are set before ActivateCloth, which builds the soft body from them.
  // The cloth comes back even when its data was refused, so callers check IsCreated. It keeps
  // pointers to the grid, which therefore has to outlive its use.
  cClothNovodex* Make(Grid& grid, const CVector& at = CVector(), const CVector& scale = CVector(1, 1, 1)) {
    auto* cloth = static_cast<cClothNovodex*>(engine.CreateCloth(nullptr));
    cloth->SetSource(reinterpret_cast<tln::Mesh*>(&grid), reinterpret_cast<tln::Geometry*>(&grid), &grid);
    cloth->SetPosition(at.x, at.y, at.z);
    cloth->SetScale(scale.x, scale.y, scale.z);
    engine.ActivateCloth(cloth);
    return cloth;
  }
  static CVector At(cClothNovodex* cloth, int vertex) {
    CVector out;
    cloth->GetVertexPosition(out, vertex, 0, Matrix44());
    return out;
  }
  // Fixed steps of 1/60 s, so 300 frames are 5 seconds of simulated time.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine.Simulate(1.0f / 60.0f, false);
  }
  bool LogHas(const std::string& text) {
    for (const std::string& line : Lines("physics.log")) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(Cloths, AreNamedAndRegisteredAndGoWithTheScene) {
  Grid grid = MakeGrid(3);
  auto* named = static_cast<cClothNovodex*>(engine.CreateCloth("flag"));
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->GetName(), "flag");
  EXPECT_EQ(named->GetType(), tln::PHYSIC_CLOTH);
  EXPECT_EQ(engine.CreateCloth("flag"), nullptr) << "a taken name";
  // Built directly and not through CreateCloth, so it gets the plain default name and has no
  // source to build from.
  cClothNovodex fresh(&engine, nullptr, nullptr);
  EXPECT_STREQ(fresh.GetName(), "cloth");
  fresh.Create();  // no source, no scene: nothing
  EXPECT_FALSE(fresh.IsCreated());
  // Its queries read empty buffers.
  CVector p(1, 1, 1);
  // The vector starts at (1, 1, 1), so the zeros below show that the query wrote its result and
  // did not just leave the argument alone.
  fresh.GetVertexPosition(p, 3, 0, Matrix44());
  EXPECT_FLOAT_EQ(p.x + p.y + p.z, 0.0f);
  EXPECT_EQ(fresh.GetParentIndex(3), 0);
  EXPECT_EQ(fresh.GetTriangleCount(), 0u);
  cClothNovodex* cloth = Make(grid);
  // rfind with position 0 can only match at the start, which makes this a prefix test: the engine
  // may add something to the name of an unnamed cloth.
  EXPECT_EQ(std::string(cloth->GetName()).rfind("cloth", 0), 0u);
  EXPECT_TRUE(cloth->IsCreated());
  EXPECT_NE(cloth->GetCompartment(), nullptr) << "the engine's cloth compartment";
  // Deactivating drops the soft body but keeps the cloth object and its source, so the same
  // pointer can be activated again.
  engine.DeactivateCloth(cloth);
  EXPECT_FALSE(cloth->IsCreated());
  engine.ActivateCloth(cloth);
  EXPECT_TRUE(cloth->IsCreated()) << "made again after its release";
  // The scene takes the cloths with it; nothing is left pointing into it.
  engine.ReleaseScene();
}

TEST_F(Cloths, FillTheirReceiveBuffersEachStepAtTheirPoseAndScale) {
  Grid grid = MakeGrid(10);
  // With gravity off the cloth has no reason to move, so each position can be predicted from pose
  // and scale alone.
  grid.settings.gravity = false;
  cClothNovodex* cloth = Make(grid, CVector(1, 2, 3), CVector(2, 1, 2));
  ASSERT_TRUE(cloth->IsCreated());
  // Creation leaves the receive buffers empty; they are filled by a simulation step, so the counts
  // read 0 until Frames has run.
  EXPECT_EQ(cloth->GetVertexCount(), 0u);
  EXPECT_EQ(cloth->GetTriangleCount(), 0u);
  Frames(2);
  ASSERT_EQ(cloth->GetVertexCount(), 100u);
  ASSERT_EQ(cloth->GetTriangleCount(), 162u);
  for (uint32_t i = 0; i < 3 * cloth->GetTriangleCount(); ++i) ASSERT_LT(cloth->GetIndices()[i], 100u);
  for (int v : {0, 9, 55, 99}) {
    SCOPED_TRACE(v);
    // Position plus scaled grid vertex. Vertex 55 lies at (0.5, 0, 0.5) in the grid and so ends at
    // (1 + 1, 2, 3 + 1) = (2, 2, 4). The y scale has no effect because the grid is flat.
    const CVector expected = CVector(1, 2, 3) + CVector(2 * grid.vertices[size_t(v)].x, 0, 2 * grid.vertices[size_t(v)].z);
    const CVector at = At(cloth, v);
    EXPECT_NEAR(at.x, expected.x, 1e-3f);
    EXPECT_NEAR(at.y, expected.y, 1e-3f) << "without gravity the cloth stays";
    EXPECT_NEAR(at.z, expected.z, 1e-3f);
    EXPECT_EQ(cloth->GetParentIndex(v), v);
  }
  // Normals are the received ones negated and through the matrix as a direction: a flat cloth's
  // are along y, and a translation leaves them.
  Matrix44 moved;
  moved._41 = 5;
  CVector normal;
  cloth->GetVertexNormal(normal, 55, 0, moved);
  // Only the size of y is checked, so the test does not depend on which side of the cloth the
  // normal points to.
  EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-3f);
  EXPECT_NEAR(normal.x, 0.0f, 1e-3f);
  // A vertex the geometry attaches reads the skinned mesh instead.
  grid.attachments[55] = 0;
  // The cloth was created with this vertex free. The changed attachment takes effect at once, so
  // it is looked up at query time and not stored at creation.
  cloth->GetVertexNormal(normal, 55, 0, moved);
  EXPECT_FLOAT_EQ(normal.y, 7.0f);
  // The skinned position comes straight from the reader, without the cloth's pose or scale: x is
  // 0.5 here, where the simulated vertex had 2.
  EXPECT_FLOAT_EQ(At(cloth, 55).x, grid.vertices[55].x);
}

TEST_F(Cloths, PinnedAtTwoCornersHangWithTheFreeCornersBelow) {
  Grid grid = MakeGrid(10);
  cClothNovodex* cloth = Make(grid, CVector(0, 5, 0));
  ASSERT_TRUE(cloth->IsCreated());
  tln::IPhysicRigidBody* world = engine.CreateRigidBody(nullptr);
  // Vertices 0 and 9 are the two ends of the z = 0 row; the opposite row, with corners 90 and 99,
  // stays free.
  cloth->AttachVertexToWorld(0, world);
  cloth->AttachVertexToWorld(9, world);
  Frames(300);
  const CVector pinnedA = At(cloth, 0), pinnedB = At(cloth, 9);
  EXPECT_NEAR(pinnedA.x, 0.0f, 0.01f);
  EXPECT_NEAR(pinnedA.y, 5.0f, 0.01f);
  EXPECT_NEAR(pinnedA.z, 0.0f, 0.01f);
  EXPECT_NEAR(pinnedB.x, 0.9f, 0.01f);
  EXPECT_NEAR(pinnedB.y, 5.0f, 0.01f);
  for (int free : {90, 99}) {
    SCOPED_TRACE(free);
    // The free edge is 0.9 from the pinned one, so a hanging cloth clears the 0.5 margin even if
    // it has not fully settled.
    EXPECT_LT(At(cloth, free).y, 5.0f - 0.5f) << "hangs below the pins";
    EXPECT_TRUE(std::isfinite(At(cloth, free).x));
  }
}

TEST_F(Cloths, VerticesOnABodyMoveWithIt) {
  Grid grid = MakeGrid(4);
  cClothNovodex* cloth = Make(grid, CVector(0, 5, 0));
  tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
  body->AddBox(0, nullptr, nullptr, 1, CVector(), Quaternion(), CVector(1, 1, 1), 0.05f, 0.05f, 0.05f);
  // Vertex 15 of the side-4 grid is at (0.3, 0, 0.3), which the cloth's position lifts to exactly
  // this point. The anchor thus starts without an offset, and the vertex can later be compared
  // with the body's own position.
  body->SetPosition(0.3f, 5.0f, 0.3f);
  engine.ActivateRigidBody(body);
  // A kinematic body is neither pulled down by gravity nor dragged by the cloth, so it stays where
  // SetPosition puts it.
  body->SetKinematic();
  cloth->AttachVertexToBody(15, body);  // the far corner, on the body's centre
  Frames(10);
  EXPECT_NEAR(At(cloth, 15).y, 5.0f, 0.03f) << "held while the rest falls";
  // Ten frames are 1/6 s, in which a free fall covers about 0.5 * 9.81 / 36 = 0.14, well past the
  // 0.05 asked for.
  EXPECT_LT(At(cloth, 0).y, 4.95f);
  body->SetPosition(1.0f, 6.0f, 0.3f);
  Frames(30);
  const CVector carried = At(cloth, 15);
  EXPECT_NEAR(carried.x, 1.0f, 0.02f);
  EXPECT_NEAR(carried.y, 6.0f, 0.02f);
  EXPECT_NEAR(carried.z, 0.3f, 0.02f);
  // Releasing the body leaves no anchor on it.
  engine.ReleaseRigidBody(body);
  Frames(5);
  EXPECT_TRUE(std::isfinite(At(cloth, 15).y));
  EXPECT_LT(At(cloth, 15).y, 6.0f) << "falls once the body is gone";
}

TEST_F(Cloths, DescribeTheirFlagsFromTheGeometry) {
  struct Case {
    const char* name;
    float damping, bending;
    bool tearable, gravity;
    uint32_t flags;
  };
  // 0x10 is expected in every row, 0x20 where gravity is on and 0x1000 where the cloth is
  // tearable. Damping and bending above 0 together add 0x100 and 0x40.
  const Case cases[] = {
      {"damping and bending 0", 0, 0, true, true, 0x10 | 0x1000 | 0x20},
      {"nothing set", 0, 0, false, false, 0x10},
      {"damping and bending above 0", 0.5f, 1.0f, false, true, 0x10 | 0x100 | 0x40 | 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid = MakeGrid(3);
    grid.settings.values[4] = c.damping;
    grid.settings.values[2] = c.bending;
    grid.settings.tearable = c.tearable;
    grid.settings.gravity = c.gravity;
    cClothNovodex* cloth = Make(grid);
    ASSERT_TRUE(cloth->IsCreated());
    EXPECT_EQ(cloth->GetClothFlags(), c.flags);
    // The grid dies at the end of this iteration, so the cloth that points to it is released
    // first.
    engine.ReleaseCloth(cloth);
  }
}

TEST_F(Cloths, WindFiresByItsFrequencyAndDrawsFromTheEnginesGenerator) {
  struct Case {
    const char* name;
    float step;
    int firstFiringStep;
    float kept;
  };
  // A 2 Hz wind has a period of 0.5 s. Steps of 0.3 reach 0.3, then 0.6, which fires and keeps
  // 0.1. One step of 1.1 spans two periods yet fires once and also keeps 0.1, so all whole periods
  // are taken off and not just one.
  const Case cases[] = {{"0.3 s steps of a 2 Hz wind", 0.3f, 2, 0.1f}, {"1.1 s steps", 1.1f, 1, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid = MakeGrid(3);
    grid.settings.hasWind = true;
    grid.settings.windDirection = CVector(0, 0, 1);
    grid.settings.windForceMin = grid.settings.windVertexForceMin = 0;
    // The range 0 to 32767 lets a draw come through unchanged as the force, so the generator's
    // numbers can be compared directly.
    grid.settings.windForceMax = grid.settings.windVertexForceMax = 32767;
    grid.settings.windFrequency = 2;
    cClothNovodex* cloth = Make(grid);
    ASSERT_TRUE(cloth->HasWind());
    // Seeded after the cloth is made, so nothing drawn during creation can shift the sequence the
    // checks below rely on.
    tln::SRand(1);
    for (int step = 1; step <= c.firstFiringStep; ++step) {
      cloth->UpdateWind(c.step);
      const bool fired = step == c.firstFiringStep;
      const NxVec3 wind = cloth->GetNxCloth()->getWindAcceleration();
      EXPECT_EQ(wind.z != 0.0f, fired) << step;
    }
    const cClothNovodex::Wind& wind = cloth->GetWinds()[0];
    EXPECT_NEAR(wind.elapsed, c.kept, 1e-5f);
    // The draws in order: the total, the last force, then one a vertex (the generator's 41,
    // 18467, 6334 from seed 1); physics space negates z.
    EXPECT_FLOAT_EQ(cloth->GetNxCloth()->getWindAcceleration().z, -41.0f);
    // The stored forces stay in engine space, so their z is positive, unlike the acceleration
    // handed to the physics cloth.
    EXPECT_FLOAT_EQ(wind.lastForce.z, 18467.0f);
    EXPECT_FLOAT_EQ(wind.vertexForces[0].z, 6334.0f);
    engine.ReleaseCloth(cloth);
  }
}

TEST_F(Cloths, LocalWindTurnsWithTheCloth) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local);
    Grid grid = MakeGrid(3);
    grid.settings.hasWind = true;
    grid.settings.windLocal = local;
    grid.settings.windDirection = CVector(0, 0, 1);
    // Equal minimum and maximum fix the force at 1 whatever is drawn; with a frequency of 1, the
    // single 1 s update below fires.
    grid.settings.windForceMin = grid.settings.windForceMax = 1;
    grid.settings.windFrequency = 1;
    auto* cloth = static_cast<cClothNovodex*>(engine.CreateCloth(nullptr));
    cloth->SetSource(reinterpret_cast<tln::Mesh*>(&grid), reinterpret_cast<tln::Geometry*>(&grid), &grid);
    const float half = std::sqrt(0.5f);
    // The orientation is set before activation, which is why this test does not use Make. Turning
    // the z direction by 90 degrees about y puts it on the x axis, so a local wind shows up in x
    // and a world wind stays in z.
    cloth->SetOrientation(Quaternion(0, half, 0, half));  // 90 degrees about y
    engine.ActivateCloth(cloth);
    cloth->UpdateWind(1.0f);
    const CVector force = cloth->GetWinds()[0].lastForce;
    EXPECT_NEAR(std::fabs(force.x), local ? 1.0f : 0.0f, 1e-5f);
    EXPECT_NEAR(force.z, local ? 0.0f : 1.0f, 1e-5f);
    engine.ReleaseCloth(cloth);
  }
}

TEST_F(Cloths, RefuseModelDataThatDoesNotFit) {
  struct Case {
    const char* name;
    int vertexCount, triangleCount;
    bool nullTriangles;
    int badIndex;
    const char* line;
  };
  // The side-3 grid really has 9 vertices and 8 triangles, and each refused row spoils one thing.
  // Three times 0x7FFFFFFF does not fit in 32 bits. A badIndex of -1 means no change, so the
  // negative index case uses -7.
  const Case cases[] = {
      {"fits", 9, 8, false, -1, nullptr},
      {"negative vertex count", -1, 8, false, -1, "cloth"},
      {"vertex count past 16-bit indices", 70000, 8, false, -1, "refused 70000 vertices"},
      {"no triangles", 9, 0, false, -1, "refused 9 vertices and 0 triangles"},
      {"triangle count that overflows", 9, 0x7FFFFFFF, false, -1, "refused 9 vertices and 2147483647 triangles"},
      {"null triangles", 9, 8, true, -1, "refused"},
      {"index past the vertices", 9, 8, false, 9, "a triangle index past the vertices"},
      {"negative index", 9, 8, false, -7, "a triangle index past the vertices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid = MakeGrid(3);
    grid.vertexCount = c.vertexCount;
    grid.triangleCount = c.triangleCount;
    grid.nullTriangles = c.nullTriangles;
    // Entry 4 is the middle corner of the second triangle. Valid indices end at 8, so 9 is the
    // first one outside.
    if (c.badIndex != -1) grid.triangles[4] = c.badIndex;
    cClothNovodex* cloth = Make(grid);
    EXPECT_EQ(cloth->IsCreated(), c.line == nullptr);
    if (c.line) {
      EXPECT_TRUE(LogHas(c.line));
      EXPECT_EQ(cloth->GetVertexCount(), 0u);
      EXPECT_EQ(cloth->GetTriangleCount(), 0u);
    }
    engine.ReleaseCloth(cloth);
  }
}

}  // namespace
