// The engine's frame: the order of the step, its timing, the contact cool-downs it ages, the
// debug geometry, gravity, the ray queries, the statistics and the resource dump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/physics_fakes.h"

namespace {

using tln::ContactParty;
using tln_test::CountingControllerManager;
using tln_test::PhysicsTest;

// What the step's callback was called with, in order, beside the scene's own calls.
std::vector<std::string>* g_calls = nullptr;
// The engine takes this as a plain function pointer, so it can reach the current test's list only
// through g_calls. While that is null, calls are dropped. Kind 1 from a step is stored as
// "callback 1 step".
void RecordCallback(int kind, bool fromStep) {
  if (g_calls) g_calls->push_back("callback " + std::to_string(kind) + (fromStep ? " step" : ""));
}

// The counter's readings, one per read, in microseconds.
std::vector<uint64_t> g_readings;
// Index of the next reading, and so also the number of reads served, up to the length of the list.
// It outlives a single test, so whoever installs the clock source resets it first.
size_t g_reading = 0;
// Once the list is used up, the last reading repeats and time stands still. The list must hold at
// least one reading before this is called.
uint64_t NextReading() { return g_reading < g_readings.size() ? g_readings[g_reading++] : g_readings.back(); }

// Puts a counting controller manager and a recording callback in place for each test. Both work
// through state outside the fixture, so the destructor has to undo what the constructor and the
// tests set.
class PhysicsStepTest : public PhysicsTest {
 protected:
  PhysicsStepTest() {
    // The previous manager is kept so that the destructor can put it back; otherwise the global
    // would go on pointing at a member of a destroyed fixture.
    m_oldManager = tln::GetGlobalControllerManager().SwapManager(&controllers);
    engine.SetEventCallback(&RecordCallback);
    g_calls = &calls;
  }
  ~PhysicsStepTest() override {
    // Cleared first, because it may point at this fixture's list or at the scene's, and neither
    // should be written to during teardown.
    g_calls = nullptr;
    tln::GetGlobalControllerManager().SwapManager(m_oldManager);
    // Tests that install NextReading do not remove it themselves, so the clock is reset here for
    // all of them.
    tln::SetClockSource(nullptr);
  }
  // The step's callbacks go to the scene's call list, so both read as one sequence.
  void RecordIntoScene() { g_calls = &Scene().calls; }

  CountingControllerManager controllers;
  std::vector<std::string> calls;

 private:
  NxControllerManager* m_oldManager = nullptr;
};

// The callbacks expected from each step, paused or not; the suffix shows that the fromStep
// argument was true.
const std::vector<std::string> kThreeCallbacks = {"callback 0 step", "callback 1 step", "callback 2 step"};

// ---- the step without a scene ----------------------------------------------------------------

TEST_F(PhysicsStepTest, WithoutSceneTheStepStillRunsItsOwnWork) {
  // The gaps between readings are 2000, 3000 and 4999 microseconds, one for each phase. The last
  // gives 4 ms, where rounding would give 5.
  g_readings = {1000, 3000, 6000, 10999};
  g_reading = 0;
  tln::SetClockSource(&NextReading);
  engine.Simulate(1.0f / 60.0f, true);
  EXPECT_EQ(calls, kThreeCallbacks);
  EXPECT_EQ(controllers.updates, 1);
  EXPECT_FLOAT_EQ(engine.GetLastStepLength(), 1.0f / 60.0f);
  EXPECT_EQ(g_reading, 4u) << "four counter reads";
  EXPECT_EQ(engine.GetPreProcessTime(), 2);
  EXPECT_EQ(engine.GetSimulateTime(), 3);
  EXPECT_EQ(engine.GetPostProcessTime(), 4) << "whole milliseconds, truncated";

  // A zero step is no pause without a scene: everything runs.
  engine.Simulate(0.0f, false);
  // The list is not cleared between the steps, so six entries are two rounds of three callbacks.
  EXPECT_EQ(calls.size(), 6u);
  EXPECT_EQ(controllers.updates, 2);
}

TEST_F(PhysicsStepTest, WithoutSdkTheDebugListsReadEmpty) {
  engine.AddDebugLine(1, 2, 3, 4, 5, 6, 0xFF0000FFu);
  engine.AddDebugPoint(1, 2, 3, 0xFF0000FFu);
  engine.AddDebugTriangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF0000FFu);
  EXPECT_EQ(engine.GetDebugLineCount(), 0);
  EXPECT_EQ(engine.GetDebugPointCount(), 0);
  EXPECT_EQ(engine.GetDebugTriangleCount(), 0);
  // Non-zero starting values prove that the getters write zeros and white themselves when there is
  // no record, instead of leaving the arguments alone.
  CVector a(9, 9, 9), b(9, 9, 9), c(9, 9, 9);
  uint32_t colour = 7;
  // With nothing stored, all three indices are out of range, the negative one included.
  for (int index : {-1, 0, 1}) {
    engine.GetDebugLine(index, &a, &b, &colour);
    EXPECT_EQ(a.x + a.y + a.z + b.x + b.y + b.z, 0.0f) << index;
    EXPECT_EQ(colour, 0xFFFFFFFFu) << index;
  }
  engine.GetDebugTriangle(0, &a, &b, &c, &colour);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  CVector gravity(1, 2, 3);
  EXPECT_EQ(engine.GetGravity(&gravity), &gravity);
  EXPECT_EQ(gravity.x + gravity.y + gravity.z, 0.0f);
}

TEST_F(PhysicsStepTest, CameraValuesAreKeptAsGiven) {
  engine.SetCameraProjection(1.0f, 1.5f, 1.0f, 32000.0f);
  engine.SetDebugCamera(1, 2, 3, 4, 5, 6, 7, 8, 9);
  float p[4];
  engine.GetCameraProjection(&p[0], &p[1], &p[2], &p[3]);
  EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{1.0f, 1.5f, 1.0f, 32000.0f}));
  float d[9];
  engine.GetDebugCamera(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8]);
  // The nine values differ from one another, so any two swapped arguments would show.
  EXPECT_EQ(std::vector<float>(d, d + 9), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(PhysicsStepTest, TestFlagAndDump) {
  EXPECT_FALSE(engine.IsTesting());
  engine.StartTest();
  engine.StartTest();
  EXPECT_TRUE(engine.IsTesting()) << "a second start ends the first and starts again";
  EXPECT_EQ(engine.GetTestInt0() + engine.GetTestInt1() + engine.GetTestInt2() + engine.GetTestInt3(), 0);
  EXPECT_EQ(engine.EndTest(), 0);
  EXPECT_FALSE(engine.IsTesting());

  EXPECT_EQ(engine.DumpResources(), 0);
  EXPECT_TRUE(tln_test::Exists(Path("physics_resources.log")));
  EXPECT_EQ(tln_test::ReadFile(Path("physics_resources.log")), "") << "no SDK: created empty";
}

TEST_F(PhysicsStepTest, DumpThatCannotMakeItsFileFails) {
  // A directory already bearing the log's name makes opening the file for writing fail, whatever
  // rights the user running the test has.
  ASSERT_EQ(::mkdir(Path("physics_resources.log").c_str(), 0700), 0);
  EXPECT_EQ(engine.DumpResources(), -1);
}

// ---- the step with a scene -------------------------------------------------------------------

TEST_F(PhysicsStepTest, FullStepBracketsTheSimulationWithTheCallbacks) {
  WithScene();
  RecordIntoScene();
  // A planted error code, which has to travel from the fetch to GetErrorCode.
  Scene().fetchError = 3;
  // The shortest step tested that still runs in full; the next test shows 0.0000099 being treated
  // as a pause.
  engine.Simulate(0.00001f, false);
  // Callback 1 comes after the simulation is started and flushed but before the blocking fetch, so
  // it runs while results are still outstanding. Callback 2 runs once they have been fetched.
  EXPECT_EQ(Scene().calls, (std::vector<std::string>{"callback 0 step", "simulate", "flush", "callback 1 step",
                                                     "fetch blocking", "callback 2 step"}));
  EXPECT_EQ(Scene().simulated, std::vector<float>{0.00001f});
  EXPECT_EQ(engine.GetErrorCode(), 3);
  EXPECT_EQ(controllers.updates, 1);
  EXPECT_EQ(sdk.getParameter(NX_VISUALIZATION_SCALE), 0.0f);
  engine.Simulate(0.02f, true);
  EXPECT_EQ(sdk.getParameter(NX_VISUALIZATION_SCALE), 0.125f);
}

TEST_F(PhysicsStepTest, PausedStepOnlyCallsBackAndClearsTheLists) {
  WithScene();
  Scene().debug.lines.push_back(NxDebugLine{NxVec3{1, 2, 3}, NxVec3{4, 5, 6}, 0xFF112233u});
  // The second and third readings bracket the simulation: 3000 - 1000 microseconds gives the 2 ms
  // checked below.
  g_readings = {0, 1000, 3000, 6000};
  g_reading = 0;
  tln::SetClockSource(&NextReading);
  engine.Simulate(0.02f, true);
  const int simulate = engine.GetSimulateTime();
  EXPECT_EQ(simulate, 2);
  engine.AddDebugLine(0, 0, 0, 1, 1, 1, 0xFF00FF00u);
  // One line from the scene's renderable and one from the engine's own list.
  ASSERT_EQ(engine.GetDebugLineCount(), 2);

  // NaN compares false with everything, so a plain "less than the limit" check would let it
  // through as a full step. The negative step and the one just under the limit have to pause as
  // well.
  for (float paused : {0.0f, 0.0000099f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    RecordIntoScene();
    Scene().calls.clear();
    g_reading = 0;
    // Fresh readings far from the earlier ones, so a paused frame that did read the clock would
    // move the index and could alter the kept time.
    g_readings = {50000, 90000};
    engine.Simulate(paused, true);
    EXPECT_EQ(Scene().calls, kThreeCallbacks) << paused;
    EXPECT_EQ(g_reading, 0u) << "no timing on a paused frame";
    EXPECT_EQ(controllers.updates, 1) << paused;
    EXPECT_EQ(engine.GetSimulateTime(), simulate) << "the statistics keep the last full step's values";
    EXPECT_EQ(engine.GetDebugLineCount(), 1) << "the own list is emptied, the renderable stays";
    // Refills the own list, so that the next pass again has something to empty.
    engine.AddDebugLine(0, 0, 0, 1, 1, 1, 0xFF00FF00u);
  }
}

TEST_F(PhysicsStepTest, DebugRecordsComeFromTheRenderableThenTheOwnList) {
  WithScene();
  Scene().debug.points.push_back(NxDebugPoint{NxVec3{1, 2, 3}, 0xFF000001u});
  Scene().debug.lines.push_back(NxDebugLine{NxVec3{1, 2, 3}, NxVec3{4, 5, 6}, 0xFF000002u});
  Scene().debug.triangles.push_back(NxDebugTriangle{NxVec3{1, 2, 3}, NxVec3{4, 5, 6}, NxVec3{7, 8, 9}, 3u});
  // Debug drawing is on because without it the step takes no renderable, as the end of this test
  // shows.
  engine.Simulate(0.02f, true);
  engine.AddDebugPoint(10, 20, 30, 0xFF00000Au);
  engine.AddDebugLine(10, 20, 30, 40, 50, 60, 0xFF00000Bu);
  engine.AddDebugTriangle(10, 20, 30, 40, 50, 60, 70, 80, 90, 0xBu);
  EXPECT_EQ(engine.GetDebugPointCount(), 2);
  EXPECT_EQ(engine.GetDebugLineCount(), 2);
  EXPECT_EQ(engine.GetDebugTriangleCount(), 2);

  CVector a, b, c;
  uint32_t colour = 0;
  // One index runs over both sources: here 0 is the scene's line, 1 the engine's own, and 2 is
  // past the end and reads as white.
  engine.GetDebugLine(0, &a, &b, &colour);
  EXPECT_EQ(a.z, -3.0f) << "the SDK's lines come from physics space";
  EXPECT_EQ(b.z, -6.0f);
  EXPECT_EQ(colour, 0xFF000002u);
  engine.GetDebugLine(1, &a, &b, &colour);
  EXPECT_EQ(a.z, 30.0f) << "the own lines are in engine space already";
  EXPECT_EQ(b.x, 40.0f);
  EXPECT_EQ(colour, 0xFF00000Bu);
  engine.GetDebugLine(2, &a, &b, &colour);
  EXPECT_EQ(colour, 0xFFFFFFFFu);

  engine.GetDebugPoint(0, &a, &colour);
  EXPECT_EQ(a.z, -3.0f);
  engine.GetDebugPoint(1, &a, &colour);
  EXPECT_EQ(a.y, 20.0f);
  EXPECT_EQ(colour, 0xFF00000Au);
  engine.GetDebugTriangle(0, &a, &b, &c, &colour);
  EXPECT_EQ(c.z, -9.0f);
  EXPECT_EQ(colour, 3u);
  engine.GetDebugTriangle(1, &a, &b, &c, &colour);
  EXPECT_EQ(c.x, 70.0f);
  EXPECT_EQ(colour, 0xBu);

  engine.ClearDebugRecords();
  // Clearing affects only the engine's own records; the renderable's line stays until a step
  // without debug drawing drops it.
  EXPECT_EQ(engine.GetDebugLineCount(), 1);
  engine.Simulate(0.02f, false);
  EXPECT_EQ(engine.GetDebugLineCount(), 0) << "no renderable without debug drawing";
}

TEST_F(PhysicsStepTest, AnAwakeBodyGetsAGreenLetterAAboveIt) {
  WithScene();
  engine.Simulate(0.02f, true);
  tln_test::FakeRigidBody body;
  body.position = CVector(1, 2, 3);
  body.sleeping = true;
  engine.DrawAwakeBodyMarker(&body);
  // Neither a sleeping body nor a null one may draw anything.
  engine.DrawAwakeBodyMarker(nullptr);
  EXPECT_EQ(engine.GetDebugLineCount(), 0);
  body.sleeping = false;
  engine.DrawAwakeBodyMarker(&body);
  ASSERT_EQ(engine.GetDebugLineCount(), 4);
  // The strokes are a stem of half a unit from the body's position, the two legs meeting at (1.25,
  // 3.5), and a crossbar at y = 3 joining the middles of the legs. All offsets are binary
  // fractions, so exact comparison works, and z stays 3 because these lines are in engine space.
  const float expected[4][6] = {{1, 2, 3, 1, 2.5f, 3},
                                {1, 2.5f, 3, 1.25f, 3.5f, 3},
                                {1.25f, 3.5f, 3, 1.5f, 2.5f, 3},
                                {1.125f, 3, 3, 1.375f, 3, 3}};
  for (int i = 0; i < 4; ++i) {
    CVector a, b;
    uint32_t colour = 0;
    engine.GetDebugLine(i, &a, &b, &colour);
    EXPECT_EQ(std::vector<float>({a.x, a.y, a.z, b.x, b.y, b.z}), std::vector<float>(expected[i], expected[i] + 6))
        << i;
    EXPECT_EQ(colour, 0xFF00FF00u) << i;
  }
}

TEST_F(PhysicsStepTest, GravityScaleAndStatisticsReachTheScene) {
  WithScene();
  engine.SetGravity(1, -2, 3);
  EXPECT_EQ(Scene().gravity.y, -2.0f);
  EXPECT_EQ(Scene().gravity.z, -3.0f);
  // Starts at 5 so that the zero read back must have been written by the getter.
  CVector out(5, 5, 5);
  engine.GetGravity(&out);
  EXPECT_EQ(out.y, 0.0f) << "read back as zero always";
  engine.SetVisualizationScale(0.5f);
  EXPECT_EQ(sdk.getParameter(NX_VISUALIZATION_SCALE), 0.5f);
  Scene().stats.numActors = 12;
  Scene().stats.numJoints = 4;
  EXPECT_EQ(engine.GetEngineActorCount(), 12);
  EXPECT_EQ(engine.GetEngineJointCount(), 4);
  EXPECT_EQ(engine.GetTriggerCount(), 0);
}

TEST_F(PhysicsStepTest, RaysAskForTheClosestStaticShape) {
  // Without a scene both queries report no hit, and null result pointers are accepted.
  EXPECT_FALSE(engine.RaycastStatic(0, 0, 0, 0, 0, 1, nullptr, nullptr));
  EXPECT_FALSE(engine.RaycastAny(0, 0, 0, 0, 0, 1, 10));
  WithScene();
  EXPECT_FALSE(engine.RaycastStatic(1, 2, 3, 0, 0, 2, nullptr, nullptr));
  EXPECT_EQ(Scene().lastRay.orig.z, -3.0f);
  EXPECT_EQ(Scene().lastRay.dir.z, -2.0f) << "not normalised";
  EXPECT_EQ(Scene().lastMaxDist, FLT_MAX);
  // Only distance and normal are requested, as the point of impact can be worked out from the ray
  // itself.
  EXPECT_EQ(Scene().lastHintFlags, static_cast<NxU32>(NX_RAYCAST_DISTANCE | NX_RAYCAST_NORMAL));

  tln_test::FakeNxActor wall(&Scene());
  Scene().rayHit = &wall.shape;
  // The ray starts at z = 3 with a z direction of 2, so the hit lies at 3 + 2 x 1.5 = 6. In
  // physics space that is -3 - 2 x 1.5 = -6, which converts back to the same point.
  Scene().hit.distance = 1.5f;
  Scene().hit.worldNormal = NxVec3{0, 1, -1};
  CVector point, normal;
  EXPECT_TRUE(engine.RaycastStatic(1, 2, 3, 0, 0, 2, &point, &normal));
  EXPECT_EQ(point.x, 1.0f);
  EXPECT_EQ(point.z, 6.0f) << "origin + direction x distance, in engine space";
  EXPECT_EQ(normal.z, 1.0f);
  EXPECT_TRUE(engine.RaycastStatic(1, 2, 3, 0, 0, 2, nullptr, nullptr));

  EXPECT_TRUE(engine.RaycastAny(0, 0, 0, 1, 0, 0, 25.0f));
  EXPECT_EQ(Scene().lastMaxDist, 25.0f);
  // A yes or no answer needs no hit details, so no hints are passed, while the caller's length
  // limit is.
  EXPECT_EQ(Scene().lastHintFlags, 0u);
  EXPECT_NE(Scene().lastCache, nullptr) << "the SDK keeps the last hit in the shape cache";
}

TEST_F(PhysicsStepTest, DumpWithASceneCountsItsActors) {
  WithScene();
  tln_test::FakeNxActor empty(&Scene());
  // The total counts both entries, the null one included, but neither is dumped.
  Scene().actorList = {nullptr, &empty};
  EXPECT_EQ(engine.DumpResources(), 0);
  EXPECT_EQ(Lines("physics_resources.log"), (std::vector<std::string>{"dumped actors: 0", "total actors: 2"}));
}

// ---- contact cool-downs ----------------------------------------------------------------------

TEST(PhysicContactParty, SamenessFollowsOwnerThenFeatureThenPrimitive) {
  // Only the addresses of these are used, as distinct non-null pointers. They are not real
  // objects, so the comparison must never look through them.
  int o1, o2;
  auto* owner1 = reinterpret_cast<tln::IPhysicObject*>(&o1);
  auto* owner2 = reinterpret_cast<tln::IPhysicObject*>(&o2);
  auto* prim1 = reinterpret_cast<tln::IPhysicPrimitive*>(&o1);
  auto* prim2 = reinterpret_cast<tln::IPhysicPrimitive*>(&o2);
  struct Case {
    ContactParty a, b;
    bool same;
  };
  const Case cases[] = {
      {{owner1, prim1, -1}, {owner1, prim2, 5}, true},   // the owner decides
      {{owner1, prim1, -1}, {owner2, prim1, -1}, false},
      {{nullptr, prim1, 5}, {nullptr, prim2, 5}, true},  // no owner: the feature decides
      {{nullptr, prim1, 5}, {nullptr, prim1, 6}, false},
      {{nullptr, prim1, -1}, {nullptr, prim1, -1}, true},  // neither: the primitive
      {{nullptr, prim1, -1}, {nullptr, prim2, -1}, false},
      {{nullptr, prim1, -1}, {nullptr, prim1, 5}, false},
      {{owner1, prim1, -1}, {nullptr, prim1, -1}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Two parties are the same when neither sorts before the other, the rule by which ordered
    // containers recognise equal keys. Checking both directions also catches an order that depends
    // on the argument order.
    const bool same = !tln::ContactPartyLess(c.a, c.b) && !tln::ContactPartyLess(c.b, c.a);
    EXPECT_EQ(same, c.same) << i;
  }
  // Without owner sorts first; without feature before with one.
  EXPECT_TRUE(tln::ContactPartyLess({nullptr, prim2, 9}, {owner1, prim1, -1}));
  // Feature 0 is a real feature; only -1 stands for none here.
  EXPECT_TRUE(tln::ContactPartyLess({nullptr, prim2, -1}, {nullptr, prim1, 0}));
}

TEST_F(PhysicsStepTest, CooldownsAgeByTheSteppedTimeOnly) {
  int o1, o2;
  const ContactParty a{reinterpret_cast<tln::IPhysicObject*>(&o1), nullptr, -1};
  const ContactParty b{reinterpret_cast<tln::IPhysicObject*>(&o2), nullptr, -1};
  EXPECT_TRUE(engine.StartContactCooldown(a, b, 0.5f));
  EXPECT_FALSE(engine.StartContactCooldown(b, a, 0.5f)) << "one key for either order";
  // A party paired with itself is a key of its own, so this starts although a and b are already
  // cooling down.
  EXPECT_TRUE(engine.StartContactCooldown(a, a, 0.25f));

  // These must be filtered before the subtraction: a negative step would lengthen the cool-downs,
  // infinity would end them all at once, and NaN would leave times that never compare below zero.
  for (float ignored : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    engine.AgeContactCooldowns(ignored);
  }
  EXPECT_EQ(engine.GetContactCooldownCount(), 2u) << "a step that is no time ages nothing";
  // Leaves 0.25 for the pair a, b and exactly 0 for a with itself; the values are binary
  // fractions, so no rounding blurs the limit.
  engine.Simulate(0.25f, false);
  EXPECT_EQ(engine.GetContactCooldownCount(), 2u) << "exactly zero left is not below zero";
  // Now a with itself falls to -0.125 and is removed, while the pair a, b keeps 0.125.
  engine.Simulate(0.125f, false);
  EXPECT_EQ(engine.GetContactCooldownCount(), 1u);
  EXPECT_TRUE(engine.StartContactCooldown(a, a, 0.25f)) << "gone, so it starts again";

  // The scene is added only now because a zero step counts as a pause only when there is one.
  WithScene();
  for (int i = 0; i < 10; ++i) engine.Simulate(0.0f, false);
  EXPECT_EQ(engine.GetContactCooldownCount(), 2u) << "paused steps do not age";
  // The remaining 0.125 and 0.25 both drop below zero, so both entries go in one step.
  engine.Simulate(0.3f, false);
  EXPECT_EQ(engine.GetContactCooldownCount(), 0u);
}

}  // namespace
