// The terrain handed to the physics: height field, water volume, static geometry, trigger map.
#include <string>
#include <vector>

#include "engine/scene/SceneHost.h"
#include "tests/engine/landscape/landscape_fixture.h"
#include "tests/support/recording_physics.h"

namespace tln_test {
namespace {

// Checks what the terrain hands to a physics facade when it builds, rebuilds and releases its
// collision. A test puts its facade in the Physics() slot, prepares a flat or loaded terrain,
// calls the build functions and compares the outcome. With the recording facade that outcome is an
// ordered list of calls plus the heights, materials and water levels received. Because the facades
// are locals of the tests, collision has to be released before they go out of scope.
class LandscapeCollision : public LandscapeTest {
 protected:
  void SetUp() override {
    LandscapeTest::SetUp();
    host.physics = [] { return Physics(); };
    host.applicationClassName = [] { return "CTalon3d"; };
    // The scene host the fixture had stays in place for everything but what these tests answer.
    previousHost = tln::GetSceneHost();
    if (previousHost) host = *previousHost;
    tln::SetSceneHost(&host);
  }
  void TearDown() override {
    // The terrain goes first, while this fixture's host is still installed, so whatever its
    // destruction asks of the host is answered as it was during the test.
    land.reset();
    // The installed host is a member of this fixture, so the earlier pointer, which may be null,
    // has to be back before the fixture is destroyed.
    tln::SetSceneHost(previousHost);
    Physics() = nullptr;
    LandscapeTest::TearDown();
  }
  // The slot is static so that a lambda without captures can read it. It outlives each fixture,
  // which is why TearDown clears it.
  static tln::IPhysicEngine*& Physics() {
    static tln::IPhysicEngine* physics = nullptr;
    return physics;
  }
  tln::SceneHost host;
  const tln::SceneHost* previousHost = nullptr;
};

TEST_F(LandscapeCollision, AFacadeThatCreatesNothingLeavesOnlyTheStaticGeometryLine) {
  tln::cEngineNovodex engine;
  Physics() = &engine;
  Flat(8, 1.0f);
  LogTail log;
  // The build reports 1 even though the facade returns no objects; the null getters below show
  // that success does not imply a height field or a water volume.
  EXPECT_EQ(land->BuildCollision(), 1);
  EXPECT_TRUE(log.Has("GetStaticGeometry"));
  EXPECT_FALSE(log.Has("AddRegularBoxes"));
  EXPECT_EQ(land->GetHeightField(), nullptr);
  EXPECT_EQ(land->GetWaterVolume(), nullptr);
  EXPECT_EQ(land->CreateTriggerMap(), 1);
  EXPECT_EQ(land->GetTriggerMap(), nullptr);
  land->ReleaseCollision();
  // The engine goes with this test; the terrain's own release after it must not reach it.
  Physics() = nullptr;
}

TEST_F(LandscapeCollision, TheRecordingFacadeGetsTheFieldTheSavedBlockOnceThenTheRegularBoxes) {
  RecordingPhysics physics;
  Physics() = &physics;
  MapFolder map(8);
  const int n = map.N();
  map.PutHeights(MapBytes::HeightsFloat(n, [](int c, int r) { return float(c + r); }));
  map.PutWater(MapBytes::WaterU16(map.W(), [](int c, int r) { return int16_t(c == 3 && r == 2 ? 50 : 0); }));
  map.PutStatic(MapBytes::StaticCollision("block"));
  ASSERT_TRUE(LoadFrom(map));
  // Cell (2, 1) triangle 1 is painted with a known material; the rest has none.
  land->GetDetails() = {{-1, -1, CStr("terrain_material"), CStr("a.dds")}, {-1, -1, CStr("rock"), CStr("b.dds")}};
  // Triangles are numbered two to a cell, so this is entry (2 + 128) * 2 + 1 = 261. The value 1
  // selects the second detail, "rock".
  land->GetBlock(0).dominantDetail[(2 + 1 * 128) * 2 + 1] = 1;
  Cfg().lsDrawFeature.SetFromText("no", true);
  LogTail log;
  EXPECT_EQ(land->BuildCollision(), 1);
  const float d = float(n) * Cell();
  char side[32];
  // The expected text is formatted with %g so that it can be compared with the recorded calls as
  // plain strings.
  std::snprintf(side, sizeof side, "%g", double(d));
  char half[32];
  std::snprintf(half, sizeof half, "%g", double(d / 2.0f));
  const std::string s = side;
  const std::string h = half;
  // Order matters in this comparison. The field has 129 samples a side for 128 cells, and both
  // field and water are placed at half the side length, the middle of the terrain. The 5 in the
  // last step is the length of "block".
  EXPECT_EQ(physics.Steps(), (std::vector<std::string>{
                                 "CreateHeightField(null, 129, 129, " + s + ", " + s + ")",
                                 "HeightField.SetName(Landscape)",
                                 "HeightField.SetPosition(" + h + ", 0, " + h + ")",
                                 "ActivateHeightField()",
                                 "CreateWater(null, 32, 32, " + s + ", " + s + ")",
                                 "Water.SetPosition(" + h + ", 0, " + h + ")",
                                 "ActivateWater()",
                                 "Static.Clear()",
                                 "Static.Load(5)",
                             }));
  EXPECT_EQ(std::string(physics.loadedBlock.begin(), physics.loadedBlock.end()), "block");
  // Steps() leaves out the calls made per triangle: 128 * 128 * 2 = 32768 of them, which the full
  // list must still contain.
  EXPECT_EQ(physics.calls.size(), physics.Steps().size() + size_t(n) * size_t(n) * 2);
  // Samples are stored row by row, 129 to a row, so column 5 of row 7 holds 5 + 7 = 12.
  EXPECT_FLOAT_EQ(physics.heights[5 + 7 * 129], 12.0f);
  ASSERT_EQ(physics.materials.size(), size_t(n) * size_t(n) * 2);
  // The painted triangle gets material 3 for "rock"; the other triangle of the same cell stays at
  // 0, so materials are set per triangle and not per cell.
  EXPECT_EQ(physics.materials[(2 + n * 1) * 2 + 1], 3);
  EXPECT_EQ(physics.materials[(2 + n * 1) * 2], 0);
  EXPECT_EQ(physics.materials[0], 0);
  ASSERT_EQ(physics.waterLevels.size(), 32u * 32u);
  EXPECT_FLOAT_EQ(physics.waterLevels[3 + 2 * 32], land->GetWaterHeight(3, 2));
  EXPECT_TRUE(log.Has("GetStaticGeometry"));
  // This has to be checked before the second build, since the same log is expected to hold that
  // line afterwards.
  EXPECT_FALSE(log.Has("AddRegularBoxes"));

  // The block is consumed: the next build adds the regular regions, one per tile.
  physics.calls.clear();
  EXPECT_EQ(land->BuildCollision(), 1);
  EXPECT_EQ(physics.Steps().back(), "Static.AddRegularRegions(0, " + s + ", 0, 512, 0, " + s + ", 8, 8)");
  EXPECT_TRUE(log.Has("AddRegularBoxes"));

  physics.calls.clear();
  land->ReleaseCollision();
  // The static geometry is cleared before the height field and the water are released.
  EXPECT_EQ(physics.Steps(), (std::vector<std::string>{"Static.Clear()", "ReleaseHeightField()", "ReleaseWater()"}));
  EXPECT_EQ(land->GetHeightField(), nullptr);
}

TEST_F(LandscapeCollision, TheTriggerMapIsMadeOnceAndUnloadReleasesEverything) {
  RecordingPhysics physics;
  Physics() = &physics;
  Flat(8, 0.0f);
  EXPECT_EQ(land->CreateTriggerMap(), 1);
  tln::IPhysicTriggerMap* first = land->GetTriggerMap();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(land->CreateTriggerMap(), 1);
  EXPECT_EQ(land->GetTriggerMap(), first);
  char size[64];
  std::snprintf(size, sizeof size, "TriggerMap.SetSize(%g, 64, %g)", double(128 * Cell()), double(128 * Cell()));
  // The steps are read after both calls, so a single set of four shows that the second
  // CreateTriggerMap did not touch the facade. With 16 x 16 entries over 128 cells, an entry spans
  // 8 cells.
  EXPECT_EQ(physics.Steps(), (std::vector<std::string>{"CreateTriggerMap(null, 16, 16)", "TriggerMap.SetOrigin(0, 255, 0)",
                                                       size, "ActivateTriggerMap()"}));
  land->BuildCollision();
  // Clearing the record leaves only what Unload does: the trigger map goes first, followed by the
  // same three steps as in ReleaseCollision.
  physics.calls.clear();
  land->Unload();
  EXPECT_EQ(physics.Steps(), (std::vector<std::string>{"ReleaseTriggerMap()", "Static.Clear()", "ReleaseHeightField()",
                                                       "ReleaseWater()"}));
  EXPECT_EQ(land->GetTriggerMap(), nullptr);
  EXPECT_EQ(land->GetWaterVolume(), nullptr);
}

}  // namespace
}  // namespace tln_test
