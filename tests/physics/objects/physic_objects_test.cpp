// The compound physics objects: the object base with its part control (over recording bodies),
// the decoration over the Bullet layer (parts made dynamic, mesh matrices, steps and timers, the
// saved record and its refusals) and the car (ground matrix and saved record).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "physics/IPhysicRigidBody.h"
#include "physics/objects/CarNovodex.h"
#include "physics/objects/DecorationNovodex.h"
#include "physics/objects/PhysicObject.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/physics_fakes.h"

namespace {

using namespace tln;
using tln_test::FakeRigidBody;

// ---- owners and users ---------------------------------------------------------------------------

// The owner is any address; its mesh kinds come from this table.
std::vector<int32_t> g_meshKinds;
// Only the address of this word matters. It stands in for a model instance, so nothing may read
// through the pointer as if a real ModelInstance lay there; the mesh kind lambda below ignores it
// for that reason.
int32_t g_ownerWord = 0;
ModelInstance* Owner() { return reinterpret_cast<ModelInstance*>(&g_ownerWord); }

// Installs the mesh kind reader for the lifetime of one fixture. The reader is global, so the
// destructor puts a default one back; otherwise later tests would still be answered from
// g_meshKinds.
struct ReaderInstall {
  ReaderInstall() {
    ModelInstanceReader reader;
    reader.meshKind = [](ModelInstance*, int32_t mesh) {
      // The table is read at each call, so a test may change a kind after the reader is installed.
      // A mesh outside the table answers 0, the same kind that releases a lock.
      return mesh >= 0 && static_cast<size_t>(mesh) < g_meshKinds.size() ? g_meshKinds[static_cast<size_t>(mesh)] : 0;
    };
    SetModelInstanceReader(reader);
  }
  ~ReaderInstall() { SetModelInstanceReader(ModelInstanceReader()); }
};

// A user whose answer to GetPhysicState is fixed by the test. The counter shows how often the
// object asks, which is how the activation test tells one query from two.
class RecordingUser final : public IPhysicUser {
 public:
  explicit RecordingUser(PhysicState state) : state(state) {}
  bool NeedsRefreshOnActivate() override { return false; }
  PhysicState GetPhysicState() override {
    ++stateQueries;
    return state;
  }
  PhysicState GetActivatedState() override { return PHYSIC_STATE_DYNAMIC; }
  PhysicState GetDeactivatedState() override { return PHYSIC_STATE_NO; }
  int GetReserveState() override { return 0; }
  void OnContact(const PhysicContact&) override { ++contacts; }
  void OnContactsDone() override { ++dones; }
  PhysicState state;
  int stateQueries = 0, contacts = 0, dones = 0;
};

// The callbacks are free functions and have no object to write to, so they record in globals.
// ObjectBase::SetUp empties both; without that, values from an earlier test would be counted.
std::vector<intptr_t> g_wakes, g_sleeps;
void Wake(intptr_t value) { g_wakes.push_back(value); }
void Sleep(intptr_t value) { g_sleeps.push_back(value); }

// ---- an object of the base alone, over recording bodies ----------------------------------------

// Mesh i is part i; every part has a recording body; a part put into mode 3 becomes dynamic.
class TestObject final : public cObjectFace<IPhysicObject> {
 public:
  // The fakes are sized once here. CreateParts hands out their addresses, so the vector must not
  // grow afterwards: a reallocation would leave m_bodies pointing at freed memory. Each fake
  // carries its own index as part index, which is how a woken or sleeping body is matched to its
  // part.
  TestObject(cEngineNovodex* engine, IPhysicObjectTemplate* objectTemplate, int parts)
      : cObjectFace(0, engine, objectTemplate), fakes(static_cast<size_t>(parts)) {
    for (size_t i = 0; i < fakes.size(); ++i) fakes[i].partIndex = static_cast<int32_t>(i);
  }
  // The fakes are members of this class and are destroyed before the base destructor runs.
  // Clearing m_bodies first keeps the base from reaching bodies that are already gone.
  ~TestObject() override { m_bodies.clear(); }

  // Fills the base's body table, sized by SizeParts first so that the indices exist. An object of
  // no parts answers false.
  bool CreateParts() override {
    SizeParts(static_cast<int32_t>(fakes.size()));
    for (size_t i = 0; i < fakes.size(); ++i) m_bodies[i] = &fakes[i];
    return !fakes.empty();
  }
  // Records the request and reports the part as the only one touched. The set is optional, since a
  // test also calls this with null, and it is emptied first so that earlier entries do not leak
  // into the answer.
  bool SetPartMode(int32_t part, int32_t mode, std::set<int32_t>* touched, int32_t) override {
    if (touched) touched->clear();
    modes.emplace_back(part, mode);
    // Parts are only added here. Another mode does not take the part out of m_dynamicParts again.
    if (mode == 3) m_dynamicParts.insert(part);
    if (touched) touched->insert(part);
    return true;
  }
  // Only records the pair of part and reason; the body and the dynamic set stay as they are.
  void ReleasePart(int32_t part, int32_t reason) override { releases.emplace_back(part, reason); }
  void OnModeChanged(int32_t mode, bool, bool) override { modeChanges.push_back(mode); }
  // Meshes and parts share their numbers; a mesh outside the fakes belongs to no part and gives
  // -1.
  int32_t GetPartOfMesh(int32_t mesh) override {
    return mesh >= 0 && static_cast<size_t>(mesh) < fakes.size() ? mesh : -1;
  }
  // Writes the type directly, without SetMode, so no part is moved and no mode change is recorded.
  void SetType(int32_t type) { m_physicsType = type; }

  // From here to SetPartValues the methods mostly complete the interface with neutral answers, so
  // that the class can be instantiated; only the part count and the part body give real values.
  int32_t GetStatusA() override { return 0; }
  int32_t GetStatusB() override { return 0; }
  void SetUserWord1(intptr_t) override {}
  void SetUserWord2(intptr_t) override {}
  void SetUserFlag1(bool) override {}
  void SetUserFlag2(bool) override {}
  void SetUserFlag3(bool) override {}
  intptr_t GetUserWord1() override { return 0; }
  intptr_t GetUserWord2() override { return 0; }
  int32_t GetPartCount() override { return static_cast<int32_t>(fakes.size()); }
  IPhysicRigidBody* GetPartBody(int32_t part) override { return PartBody(part); }
  int32_t FindPart(const char*) override { return -1; }
  const char* GetPartName(int32_t) override { return nullptr; }
  void SetUserFloat1(float) override {}
  void SetUserFloat2(float) override {}
  void SetUserInt3(int32_t) override {}
  void SetUserFloat4(float) override {}
  void SetPartValues(int32_t, float, int32_t, float) override {}

  std::vector<FakeRigidBody> fakes;
  std::vector<std::pair<int32_t, int32_t>> modes, releases;
  std::vector<int32_t> modeChanges;
};

class ObjectBase : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    g_wakes.clear();
    g_sleeps.clear();
    // Three meshes of kind 1 and three template bodies match the three fakes that most of these
    // tests create. Kind 1 is the one that lets LockMesh hold a mesh.
    g_meshKinds.assign(3, 1);
    for (int i = 0; i < 3; ++i) decorationTemplate.AddBody("part", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
  }
  // An active object of three parts whose meshes are all held by the animation.
  void Activate(TestObject& object, RecordingUser& user) {
    // The sleep callback is passed before the wake callback. Meshes are locked before activation
    // because activation moves only the parts that are locked at that moment.
    object.SetOwner(Owner(), 42, Sleep, Wake);
    object.SetUser(&user);
    for (int32_t mesh = 0; mesh < 3; ++mesh) object.LockMesh(mesh);
    object.Activate();
  }
  ReaderInstall reader;
  // Takes the engine of the base fixture, which is constructed before this member and destroyed
  // after it.
  cDecorationTemplate decorationTemplate{&engine};
};

TEST_F(ObjectBase, ActivationTakesTheUserOnceAndItsStateMovesTheLockedParts) {
  TestObject object(&engine, &decorationTemplate, 3);
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  Activate(object, user);
  EXPECT_TRUE(object.IsActive());
  // PHYSIC_STATE_DYNAMIC from the user becomes object mode 3, and each of the three locked parts
  // gets one SetPartMode call.
  EXPECT_EQ(object.GetMode(), 3);
  EXPECT_EQ(object.modes.size(), 3u);
  EXPECT_EQ(object.AwakePartCount(), 3);
  EXPECT_EQ(object.modeChanges, std::vector<int32_t>{3});

  // A second activation changes nothing, even with another user waiting.
  RecordingUser other(PHYSIC_STATE_KINEMATIC);
  // The waiting user answers kinematic, so a second query would show both in its counter and in
  // further part modes.
  object.SetUser(&other);
  object.Activate();
  EXPECT_EQ(user.stateQueries, 1);
  EXPECT_EQ(other.stateQueries, 0);
  EXPECT_EQ(object.modes.size(), 3u);

  // The current mode again calls no hook.
  object.SetMode(3, false, true);
  EXPECT_EQ(object.modeChanges, std::vector<int32_t>{3});
  // Leaving mode 3 for 0 calls the hook once more, releases each of the three parts and leaves
  // none awake.
  object.SetMode(0, false, true);
  EXPECT_EQ(object.modeChanges, (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(object.releases.size(), 3u);
  EXPECT_EQ(object.AwakePartCount(), 0);
}

TEST_F(ObjectBase, UnlockedPartsStayAnimatedAndAMeshLockOtherThanOneReleasesThePartAtZero) {
  TestObject object(&engine, &decorationTemplate, 3);
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  object.SetUser(&user);
  object.SetOwner(Owner(), 0, nullptr, nullptr);
  object.LockMesh(1);
  object.Activate();
  // Only mesh 1 was locked, so of three parts a single one is moved. The recorded pair is part 1
  // and mode 3.
  ASSERT_EQ(object.modes.size(), 1u);
  EXPECT_EQ(object.modes[0], std::make_pair(1, 3));

  // LockMesh brought the counter of mesh 1 to 1. With kind 0 the update lowers it to 0, and
  // reaching zero releases the part, here with reason 0.
  g_meshKinds[1] = 0;
  object.UpdateMeshLock(1);
  EXPECT_EQ(object.LockCounter(1), 0);
  EXPECT_FALSE(object.IsPartLocked(1));
  ASSERT_EQ(object.releases.size(), 1u);
  EXPECT_EQ(object.releases[0], std::make_pair(1, 0));

  // Kind 1 raises the counter and keeps the part out of the scene (mode 0).
  g_meshKinds[2] = 1;
  // Mesh 2 was not locked before, so its counter goes from 0 to 1. The mode call is the newest
  // entry while the release list keeps its single entry from part 1.
  object.UpdateMeshLock(2);
  EXPECT_EQ(object.LockCounter(2), 1);
  EXPECT_EQ(object.modes.back(), std::make_pair(2, 0));
  EXPECT_EQ(object.releases.size(), 1u);
  // The numbers -1 and 3 lie just outside the valid parts 0 to 2 and must answer false instead of
  // indexing the table.
  EXPECT_FALSE(object.IsPartLocked(-1));
  EXPECT_FALSE(object.IsPartLocked(3));
}

TEST_F(ObjectBase, WakesCallTheWakeCallbackEachTimeAndSleepComesWithTheLastPartOrTheCountdown) {
  TestObject object(&engine, &decorationTemplate, 3);
  // This user answers that there is no physics, so activation does not move the parts and the test
  // drives wakes and sleeps by hand.
  RecordingUser user(PHYSIC_STATE_NO);
  object.SetOwner(Owner(), 7, Sleep, Wake);
  object.SetUser(&user);
  object.Activate();
  // The bodies must be in the table before the wakes below, which reach their parts through the
  // body's part index.
  object.CreateParts();
  object.ResetParts();

  object.OnBodyWake(&object.fakes[0]);
  object.OnBodyWake(&object.fakes[1]);
  // The value 7 is the one given to SetOwner. It comes back once per woken body, not once per
  // object.
  EXPECT_EQ(g_wakes, (std::vector<intptr_t>{7, 7}));
  // With parts 0 and 1 awake, the first sleep leaves one awake and stays silent; the second leaves
  // none and calls back.
  object.OnBodySleep(&object.fakes[0]);
  EXPECT_TRUE(g_sleeps.empty());
  object.OnBodySleep(&object.fakes[1]);
  EXPECT_EQ(g_sleeps, std::vector<intptr_t>{7});

  // The countdown (5 s by default) starts with the first awake part and puts the dynamic
  // parts to sleep when it runs out.
  g_sleeps.clear();
  // Makes part 2 dynamic before it wakes. The countdown puts only dynamic parts to sleep, so
  // without this step its body would not be touched.
  object.SetPartMode(2, 3, nullptr, 0);
  object.OnBodyWake(&object.fakes[2]);
  // Five updates of 1 s use up the 5 s exactly and nothing sleeps yet. The sixth goes past the
  // end, puts the body itself to sleep and calls back once, as part 2 was the last one awake.
  for (int frame = 0; frame < 5; ++frame) object.Update(1.0f);
  EXPECT_TRUE(g_sleeps.empty());
  object.Update(1.0f);
  EXPECT_EQ(g_sleeps, std::vector<intptr_t>{7});
  EXPECT_TRUE(object.fakes[2].sleeping);
  EXPECT_FALSE(object.IsPartAwake(2));

  // A body of no part is nobody's.
  FakeRigidBody stranger;
  stranger.partIndex = -1;
  object.OnBodyWake(&stranger);
  // Three wakes in all: two from the first pair of bodies and one from part 2. The stranger adds
  // none.
  EXPECT_EQ(g_wakes.size(), 3u);
}

TEST_F(ObjectBase, AScaledForceIsSkippedWithoutAnActivePartAndScaledByTheHeaviestOtherwise) {
  TestObject object(&engine, &decorationTemplate, 3);
  RecordingUser user(PHYSIC_STATE_NO);
  object.SetUser(&user);
  object.Activate();
  object.CreateParts();
  // Mesh 0 alone is held, and it is the mesh the force is aimed at.
  object.LockMesh(0);

  // No active part: the scale would be 0 / 0.
  object.AddScaledForceAtPosition(0, 10, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(object.fakes[0].forces.empty());

  // Part 0 weighs 2 and the heaviest active part 8, so the force of 10 along x is scaled by 2 / 8
  // and arrives as 2.5. The third fake is not made active here.
  object.fakes[0].active = true;
  object.fakes[0].mass = 2.0f;
  object.fakes[1].active = true;
  object.fakes[1].mass = 8.0f;
  object.AddScaledForceAtPosition(0, 10, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(object.fakes[0].forces.size(), 1u);
  EXPECT_FLOAT_EQ(object.fakes[0].forces[0].x, 2.5f);
  // A force that was really applied marks the object as disturbed.
  EXPECT_FALSE(object.IsUndisturbed());
  // The pushed part is physical now, the others animated.
  EXPECT_EQ(object.PhysicalParts(), std::set<int32_t>{0});
  EXPECT_EQ(object.AnimatedParts(), (std::set<int32_t>{1, 2}));
}

TEST_F(ObjectBase, NamesPosesAndBoundsKeepTheirValues) {
  // No parts at all, so the bounds below cannot come from any body.
  TestObject object(&engine, &decorationTemplate, 0);
  const char* text = "crate";
  // SetName returns the address just behind the terminating zero: five letters and the zero make
  // 6.
  EXPECT_EQ(object.SetName(text), text + 6);
  EXPECT_STREQ(object.GetName(), "crate");
  object.SetPosition(1, 2, 3);
  // Setting a position only marks the matrices as out of date; World() shows the new y of 2 after
  // UpdateMatrices.
  EXPECT_FALSE(object.MatricesValid());
  object.UpdateMatrices();
  EXPECT_FLOAT_EQ(object.World()._42, 2.0f);

  // Dynamic without bodies: the inverted box cleared, then widened by 0.1.
  object.SetType(3);
  object.UpdateBounds();
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(object.GetBounds()[a], -0.1f);
    EXPECT_FLOAT_EQ(object.GetBounds()[3 + a], 0.1f);
  }

  // Otherwise the bounds move with the pose.
  object.SetType(0);
  // The box is not placed at the position but shifted by the change of it. The first update, at x
  // = 1, leaves it alone; the move to x = 11 is a change of 10, so 0 to 1 becomes 10 to 11.
  const float box[6] = {0, 0, 0, 1, 1, 1};
  object.SetBounds(box);
  object.UpdateBounds();
  object.SetPosition(11, 2, 3);
  object.UpdateBounds();
  EXPECT_FLOAT_EQ(object.GetBounds()[0], 10.0f);
  EXPECT_FLOAT_EQ(object.GetBounds()[3], 11.0f);
}

// ---- the concrete kinds' interfaces -------------------------------------------------------------

class Kinds : public tln_test::PhysicsTest {
 protected:
  cDecorationTemplate decorationTemplate{&engine};
  cCarTemplate carTemplate;
};

TEST_F(Kinds, EachKindAnswersItsOwnInterfacesAndNotTheActivatorFace) {
  IPhysicDecoration* decoration = engine.CreateDecoration(&decorationTemplate);
  IPhysicCar* car = engine.CreateCar(&carTemplate);
  ASSERT_TRUE(decoration && car);
  // Both kinds go into one table through their common interface. The expected address is kept
  // untyped, to be compared with what QueryInterface writes.
  struct Case {
    IPhysicObject* object;
    int32_t kind;
    bool answered;
    void* expected;
  };
  // Each expected pointer is cast to the exact type before it turns into void*. With several base
  // classes the same object can have a different address for each of them, so dropping a cast
  // could compare the wrong one.
  const Case cases[] = {
      {decoration, 0, true, static_cast<IPhysicObject*>(decoration)},
      {decoration, 4, true, decoration},
      {decoration, 5, true, static_cast<cDecoration*>(decoration)},
      {decoration, 6, false, nullptr},
      {decoration, 8, false, nullptr},
      {car, 0, true, static_cast<IPhysicObject*>(car)},
      {car, 6, true, car},
      {car, 7, true, static_cast<cCar*>(car)},
      {car, 4, false, nullptr},
      {car, 8, false, nullptr},
  };
  for (const Case& c : cases) {
    // Starts as a non-null address, so a refused kind passes only if QueryInterface really writes
    // null.
    void* out = &out;
    EXPECT_EQ(c.object->QueryInterface(c.kind, &out), c.answered) << c.kind;
    EXPECT_EQ(out, c.expected) << c.kind;
  }
  void* base = nullptr;
  ASSERT_TRUE(decoration->QueryInterface(1, &base));
  // Kind 1 hands back a cObjectEvents pointer. A void* must be cast back to that same type first;
  // only then may it be converted to cObject, where both sides can be compared.
  EXPECT_EQ(static_cast<cObject*>(static_cast<cObjectEvents*>(base)), static_cast<cObject*>(static_cast<cDecoration*>(decoration)));
  EXPECT_EQ(decoration->GetObjectKind(), 0);
  EXPECT_EQ(car->GetObjectKind(), 2);
  EXPECT_STREQ(decoration->GetName(), "decoration");
  EXPECT_EQ(engine.CreateDecoration(nullptr), nullptr);
  engine.ReleaseDecoration(decoration);
  engine.ReleaseCar(car);
  // Both releases must take the objects out of the engine's lists, or the counts would stay at 1.
  EXPECT_EQ(engine.GetDecorationCount(), 0u);
  EXPECT_EQ(engine.GetCarCount(), 0u);
}

// ---- the decoration over the Bullet layer -------------------------------------------------------

// A unit cube's corners, for convex part shapes (boxes never become part shapes).
std::vector<CVector> CubeCorners(float half) {
  std::vector<CVector> corners;
  // The three low bits of i choose the signs of x, y and z. For example i = 5 has bits 0 and 2 set
  // and gives (half, -half, half).
  for (int i = 0; i < 8; ++i) corners.emplace_back(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half);
  return corners;
}

class Decorations : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    // The engine has to exist before the scene, and the scene before a decoration is activated,
    // since its bodies go into it.
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    g_meshKinds.assign(1, 1);
    const int32_t body = decorationTemplate.AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
    const std::vector<CVector> corners = CubeCorners(0.5f);
    // The shape is attached to the body by the index that AddBody returned. It has 8 vertices, the
    // corners of a cube with edge 1.
    decorationTemplate.AddBodyConvex(body, 0, "shape", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 8, corners.data());
    // The binding holds pointers to members of this fixture, not matrices of its own. The
    // decoration writes its results there, so the tests release it before the fixture goes away.
    // The mesh and the geometry share one map entry, which names part 0.
    binding.meshCount = 1;
    binding.meshMatrices = &meshMatrix;
    binding.meshToPart = &meshPart;
    binding.geometryCount = 1;
    binding.geometryMatrices = &geometryMatrix;
    binding.geometryToPart = &meshPart;
  }
  // A decoration bound as the model node binds it, its mesh held, at (5, 10, 0).
  IPhysicDecoration* Bound(IPhysicDecoration* decoration, IPhysicUser* user) {
    // Leaves the decoration ready but not activated. The mesh is held and the position set first,
    // so that activation finds a locked part and starts its body at (5, 10, 0). The same pointer
    // is returned so that the call can wrap the creation.
    decoration->SetModelBinding(binding);
    decoration->SetOwner(Owner(), 1, nullptr, nullptr);
    decoration->SetUser(user);
    decoration->LockMesh(0);
    decoration->SetPosition(5, 10, 0);
    return decoration;
  }
  std::vector<uint8_t> Saved(IPhysicDecoration* decoration) {
    // SaveState gets no length, so the buffer must already have the size that GetSavedSize reports
    // for the same state.
    std::vector<uint8_t> bytes(static_cast<size_t>(decoration->GetSavedSize()));
    decoration->SaveState(bytes.data());
    return bytes;
  }

  ReaderInstall reader;
  cDecorationTemplate decorationTemplate{&engine};
  Matrix44 meshMatrix, geometryMatrix;
  int32_t meshPart = 0;
  DecorationBinding binding;
};

TEST_F(Decorations, AUserAnsweringDynamicTurnsTheShownPartIntoAFallingBodyThatTheMeshFollows) {
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  IPhysicDecoration* decoration = Bound(engine.CreateDecoration(&decorationTemplate), &user);
  engine.ActivateDecoration(decoration);
  IPhysicRigidBody* body = decoration->GetPartBody(0);
  ASSERT_NE(body, nullptr);
  // Bodies count their states differently from objects: a dynamic part has body state 2 while the
  // object's mode for it is 3.
  EXPECT_EQ(body->GetState(), 2);
  EXPECT_TRUE(body->IsActive());
  EXPECT_TRUE(decoration->HasSingleDynamicPart());
  CVector at;
  decoration->GetSingleDynamicPartPosition(at);
  EXPECT_NEAR(at.x, 5.0f, 1e-4f);
  EXPECT_NEAR(at.y, 10.0f, 1e-4f);

  // Half a second of fall. Simulate moves the body and Update then copies its pose to the
  // matrices; the other order would leave them one frame behind the position compared below.
  for (int frame = 0; frame < 30; ++frame) {
    engine.Simulate(1.0f / 60.0f, false);
    decoration->Update(1.0f / 60.0f);
  }
  decoration->GetSingleDynamicPartPosition(at);
  // Under ordinary gravity half a second gives a drop of about 1.2, so the limit of 0.5 leaves
  // room for the step size.
  EXPECT_LT(at.y, 9.5f);
  // N(p) carries the body's drop from the node's pose.
  EXPECT_NEAR(meshMatrix._42, at.y - 10.0f, 1e-3f);
  EXPECT_NEAR(geometryMatrix._42, at.y - 10.0f, 1e-3f);
  engine.ReleaseDecoration(decoration);
  // Releasing the decoration has to remove its part body from the engine as well.
  EXPECT_EQ(engine.GetRigidBodyCount(), 0);
}

TEST_F(Decorations, ARestoredDecorationKeepsItsBodiesThroughActivation) {
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  IPhysicDecoration* first = Bound(engine.CreateDecoration(&decorationTemplate), &user);
  engine.ActivateDecoration(first);
  // Saved after activation, so the record carries the body along with the decoration.
  const std::vector<uint8_t> bytes = Saved(first);
  ASSERT_EQ(engine.GetRigidBodyCount(), 1);

  int read = -1;
  IPhysicDecoration* again = engine.CreateDecorationFromRecord(&decorationTemplate, bytes.data(), bytes.size(), &read);
  EXPECT_EQ(read, static_cast<int>(bytes.size()));
  IPhysicRigidBody* restored = again->GetPartBody(0);
  ASSERT_NE(restored, nullptr);
  // The restored decoration already has its own body before it is activated: one from the first,
  // one from the record.
  EXPECT_EQ(engine.GetRigidBodyCount(), 2);
  Bound(again, &user);
  engine.ActivateDecoration(again);
  // The same pointer and an unchanged count show that activation takes over the restored body and
  // does not build a second one.
  EXPECT_EQ(again->GetPartBody(0), restored);
  EXPECT_EQ(engine.GetRigidBodyCount(), 2);
  EXPECT_TRUE(restored->IsActive());
  engine.ReleaseDecoration(first);
  engine.ReleaseDecoration(again);
}

TEST_F(Decorations, TheWholeDecorationBrokenReturnsToRestByItsTimers) {
  IPhysicDecoration* decoration = engine.CreateDecoration(&decorationTemplate);
  auto* own = static_cast<cDecoration*>(decoration);
  decoration->SetModelBinding(binding);
  // One mesh with its matrix and its part. This test calls Step directly, without a user, an owner
  // or an activation.
  DecorationStepRecord record{1, &meshMatrix, &meshPart, 0, nullptr};
  // Mode 3 for the whole decoration; the steps below have to create the part and later bring the
  // mode back to 0.
  own->SetPhysicsType(3);
  // A step shorter than 0.0001 s changes nothing.
  decoration->Step(record, true, 0.00005f);
  // 0.00005 s is half the limit, so not even the body has been created. The step of 1 s after it
  // does that and puts the body into the scene.
  EXPECT_EQ(decoration->GetPartBody(0), nullptr);
  decoration->Step(record, true, 1.0f);
  ASSERT_NE(decoration->GetPartBody(0), nullptr);
  EXPECT_TRUE(decoration->GetPartBody(0)->IsActive());
  int steps = 1;
  // The cap of 100 only keeps a decoration that does not come to rest from looping forever. The
  // count starts at 1 for the step above, so the limit of 51 allows 50 more steps of 1 s.
  while (own->GetPhysicsType() == 3 && steps < 100) {
    engine.Simulate(1.0f, false);
    decoration->Step(record, true, 1.0f);
    ++steps;
  }
  EXPECT_LE(steps, 51);
  EXPECT_EQ(own->GetPhysicsType(), 0);
  // The next step settles: the part leaves the scene.
  decoration->Step(record, true, 1.0f);
  // The body is kept and only taken out of the scene, which is why it can still be asked here.
  EXPECT_FALSE(decoration->GetPartBody(0)->IsActive());
  engine.ReleaseDecoration(decoration);
}

TEST_F(Decorations, TriggersBrokenWithoutPartsReturnAtOnceAndBadIndicesChangeNothing) {
  // The trigger is added before the decoration is created from the template. It names no parts.
  decorationTemplate.AddBoxTrigger("lid", 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
  auto* decoration = static_cast<cDecoration*>(engine.CreateDecoration(&decorationTemplate));
  DecorationStepRecord record{1, &meshMatrix, &meshPart, 0, nullptr};
  decoration->BreakTrigger(-1);
  // With a single trigger, 1 is the first index past the end. Neither bad index may change the
  // state of trigger 0.
  decoration->BreakTrigger(1);
  EXPECT_EQ(decoration->GetTriggerState(0), 0);
  decoration->BreakTrigger(0);
  // A broken trigger has state 3. As it has no parts to wait for, one step of 0.1 s brings it back
  // to 0.
  EXPECT_EQ(decoration->GetTriggerState(0), 3);
  decoration->Step(record, true, 0.1f);
  EXPECT_EQ(decoration->GetTriggerState(0), 0);
  EXPECT_EQ(decoration->FindTrigger("lid"), 0);
  EXPECT_EQ(decoration->FindPart("box"), 0);
  EXPECT_EQ(decoration->FindPart("none"), -1);
  engine.ReleaseDecoration(decoration);
}

// ---- the saved record ---------------------------------------------------------------------------

TEST_F(Kinds, ADecorationSavesItsNameAndItsTemplateBlocksAndReadsThemBack) {
  decorationTemplate.AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
  decorationTemplate.AddBoxTrigger("lid", 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
  IPhysicDecoration* decoration = engine.CreateDecoration(&decorationTemplate);
  // These values and the broken trigger put something other than the defaults into the record, so
  // that the comparison below would notice a field that is not read back.
  decoration->SetUserFloat1(3.5f);
  decoration->SetPartValues(0, 1.0f, 2, 3.0f);
  decoration->BreakTriggerAt(0, 1, 2, 3, 4);
  // 106 + "decoration" and its zero; 12 per part and an empty body block; no joint; 38 per
  // trigger, an empty trigger block and an empty list.
  const int32_t size = decoration->GetSavedSize();
  // The sum is 179 bytes. The three single 4s are the size words of the two empty blocks and the
  // count of the empty list.
  EXPECT_EQ(size, 106 + 11 + 12 + 4 + 38 + 4 + 4);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  decoration->SaveState(bytes.data());
  RecordReader in(bytes.data(), bytes.size());
  // The first word is the format word, equal to the size of the fixed part. The second is the
  // name's length without its zero, 10 for "decoration", while the name itself takes 11 bytes from
  // offset 106.
  EXPECT_EQ(in.U32(0), 106u);
  EXPECT_EQ(in.U32(4), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 106)), "decoration");

  int read = -1;
  IPhysicDecoration* restored = engine.CreateDecorationFromRecord(&decorationTemplate, bytes.data(), bytes.size(), &read);
  EXPECT_EQ(read, size);
  std::vector<uint8_t> again(static_cast<size_t>(restored->GetSavedSize()));
  restored->SaveState(again.data());
  // Saving the restored decoration must give the same bytes, which checks reading and writing
  // together without naming each field.
  EXPECT_EQ(again, bytes);

  // Without a name no name is saved.
  decoration->SetName("");
  // An empty name drops its terminating zero too, so 10 letters and the zero make 11 bytes less.
  EXPECT_EQ(decoration->GetSavedSize(), size - 11);
  engine.ReleaseDecoration(decoration);
  engine.ReleaseDecoration(restored);
}

class BadRecords : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.InitEngine(0, 0));
    // One part and one trigger without parts, saved before any activation, give a record of 179
    // bytes with an empty body block. The offsets in the test below depend on this layout.
    decorationTemplate.AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
    decorationTemplate.AddBoxTrigger("lid", 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    IPhysicDecoration* decoration = engine.CreateDecoration(&decorationTemplate);
    good.resize(static_cast<size_t>(decoration->GetSavedSize()));
    decoration->SaveState(good.data());
    engine.ReleaseDecoration(decoration);
  }
  cDecorationTemplate decorationTemplate{&engine};
  std::vector<uint8_t> good;
};

TEST_F(BadRecords, ADecorationRecordThatDoesNotCheckIsRefusedWithALogLine) {
  // Offset 129, where the word with the size of the part's body block stands.
  const size_t body = 106 + 11 + 12;            // the part's block size
  // Offset 175, the last word of the record. It is 0 in the good one, as the trigger has no parts.
  const size_t list = good.size() - 4;          // the trigger's part count
  struct Case {
    const char* what;
    size_t cut;      // bytes kept (0: all)
    size_t at;       // where a word is patched (0: none)
    uint32_t word;
    const char* reason;
  };
  // Each row damages one thing. A cut at 60 ends inside the fixed 106 bytes, and one at 110 leaves
  // 4 of the name's 11. A name length of 4 puts the expected zero on the fifth letter of
  // "decoration". A part count of 2 is more than the single part of the template.
  const Case cases[] = {
      {"cut in the fixed part", 60, 0, 0, "a block runs past the record's end"},
      {"cut in the name", 110, 0, 0, "a block runs past the record's end"},
      {"a name longer than its field", 0, 4, 300, "its name length is out of range"},
      {"a negative name length", 0, 4, 0xFFFFFFFFu, "its name length is out of range"},
      {"a name without its zero", 0, 4, 4, "its name has no terminating zero"},
      {"a body block past the end", 0, body, 1000, "a block size runs past the record's end"},
      {"a negative body block", 0, body, 0xFFFFFFF0u, "a block size runs past the record's end"},
      {"a part count above the parts", 0, list, 2, "a trigger's part count is out of range"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // Patching comes before cutting, as the writer works on the full buffer. Offset 0 means no
    // patch here, so the format word has its own case further down.
    if (c.at) RecordWriter(bytes.data()).U32(c.at, c.word);
    if (c.cut) bytes.resize(c.cut);
    int read = -1;
    IPhysicDecoration* decoration =
        engine.CreateDecorationFromRecord(&decorationTemplate, bytes.data(), bytes.size(), &read);
    // A refused record still yields a decoration, new and with its default name. Only the 0 in
    // read tells the caller that nothing was taken, and the object must be released as usual.
    ASSERT_NE(decoration, nullptr) << c.what;
    EXPECT_EQ(read, 0) << c.what;
    EXPECT_STREQ(decoration->GetName(), "decoration") << c.what;
    engine.ReleaseDecoration(decoration);
    // The output is ended before the log is read back; the last line is then the one for this
    // case.
    engine.EndOutput();
    const std::vector<std::string> lines = Lines("physics.log");
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), std::string("Error - bad decoration: ") + c.reason) << c.what;
  }
  // A named part out of range in a trigger's list.
  std::vector<uint8_t> bytes = good;
  // Room for one list entry. The count at 175 becomes 1 and the entry at 179 names part 5, while
  // the only part is 0. The writers are made after the resize, because it may move the buffer.
  bytes.resize(bytes.size() + 4);
  RecordWriter(bytes.data()).U32(list, 1);
  RecordWriter(bytes.data()).U32(list + 4, 5);
  int read = -1;
  engine.ReleaseDecoration(engine.CreateDecorationFromRecord(&decorationTemplate, bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read, 0);
  EXPECT_EQ(Lines("physics.log").back(), "Error - bad decoration: a trigger names a part out of range");

  // Another format word is no record of this kind: nothing read, nothing logged.
  bytes = good;
  RecordWriter(bytes.data()).U32(0, 105);
  // The line count is taken before the call, so that an equal count afterwards shows the silence.
  const size_t before = Lines("physics.log").size();
  engine.ReleaseDecoration(engine.CreateDecorationFromRecord(&decorationTemplate, bytes.data(), bytes.size(), &read));
  EXPECT_EQ(read, 0);
  EXPECT_EQ(Lines("physics.log").size(), before);
}

// ---- the car ------------------------------------------------------------------------------------

// A car record in mode 3 with the label "car".
std::vector<uint8_t> CarRecord(int32_t mode, int32_t previous) {
  // Four words and the label: the format word 16, the label's length 3, the mode and the previous
  // mode, then "car" from offset 16.
  std::vector<uint8_t> bytes(20);
  RecordWriter out(bytes.data());
  out.U32(0, 16);
  out.U32(4, 3);
  out.U32(8, static_cast<uint32_t>(mode));
  out.U32(12, static_cast<uint32_t>(previous));
  // Four bytes, so the terminating zero is copied too, although the length word counts only the
  // three letters.
  out.Bytes(16, "car", 4);
  return bytes;
}

TEST_F(Kinds, ACarSavesTwentyBytesAndRefusesRecordsThatDoNotCheck) {
  IPhysicCar* car = engine.CreateCar(&carTemplate);
  EXPECT_EQ(car->GetSavedStateSize(), 20);
  std::vector<uint8_t> bytes(20);
  car->SaveState(bytes.data());
  // A new car saves the label "car" and both modes as 0.
  EXPECT_EQ(bytes, CarRecord(0, 0));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int read;
    int32_t mode;
  };
  // Each damaged record starts from a valid one in mode 3, so a refusal shows as mode 0. The cut
  // at 18 keeps two of the label's four bytes, and byte 19 is its terminating zero.
  std::vector<uint8_t> fifteen = CarRecord(3, 0);
  RecordWriter(fifteen.data()).U32(0, 15);
  std::vector<uint8_t> longLabel = CarRecord(3, 0);
  RecordWriter(longLabel.data()).U32(4, 400);
  std::vector<uint8_t> cut = CarRecord(3, 0);
  cut.resize(18);
  std::vector<uint8_t> noZero = CarRecord(3, 0);
  noZero[19] = 'x';
  const Case cases[] = {
      {"a car in mode 3", CarRecord(3, 0), 20, 3},
      {"format word 15", fifteen, 0, 0},
      {"a label longer than its field", longLabel, 0, 0},
      {"a label cut short", cut, 0, 0},
      {"a label without its zero", noZero, 0, 0},
  };
  for (const Case& c : cases) {
    int read = -1;
    // As with decorations, a refused record gives a new car that must be released, with read set
    // to 0.
    IPhysicCar* restored = engine.CreateCarFromRecord(&carTemplate, c.bytes.data(), c.bytes.size(), &read);
    EXPECT_EQ(read, c.read) << c.what;
    EXPECT_EQ(restored->GetStatusB(), c.mode) << c.what;
    engine.ReleaseCar(restored);
  }
  engine.ReleaseCar(car);
}

class Cars : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
  }
  // A static slab under (x, z) turned about z by angle.
  void Slab(float x, float z, float angle) {
    IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    // A flat box, 0.2 along y. The shape, the pose and state 0 are all set before the body is
    // activated.
    body->AddBox(0, nullptr, nullptr, 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 1.0f, 0.2f, 1.0f);
    body->SetPosition(x, 0.0f, z);
    Quaternion turn;
    turn.SetAxisAngle(CVector(0, 0, 1), angle);
    body->SetRotation(turn);
    body->SetState(0);
    engine.ActivateRigidBody(body);
  }
  // Restoring a record is how these tests get a car in mode 3. The count of bytes read is not
  // wanted, so null is passed for it.
  IPhysicCar* Restored(cCarTemplate& carTemplate) {
    const std::vector<uint8_t> bytes = CarRecord(3, 0);
    return engine.CreateCarFromRecord(&carTemplate, bytes.data(), bytes.size(), nullptr);
  }
};

TEST_F(Cars, WithoutWheelsTheGroundMatrixStandsUprightScaledAtThePosition) {
  cCarTemplate carTemplate;
  IPhysicCar* car = Restored(carTemplate);
  car->SetPose(CVector(4, 5, 6), CVector(2, 3, 4), Quaternion());
  car->UpdateGround(0, 0);
  Matrix44 ground;
  car->GetGroundMatrix(ground);
  // Without wheels there is no ground normal to tilt to, so the scales 2, 3 and 4 stand unrotated
  // on the diagonal and _42 holds the y of 5.
  EXPECT_NEAR(ground._11, 2.0f, 1e-5f);
  EXPECT_NEAR(ground._22, 3.0f, 1e-5f);
  EXPECT_NEAR(ground._33, 4.0f, 1e-5f);
  EXPECT_NEAR(ground._42, 5.0f, 1e-5f);
  EXPECT_EQ(car->GetStatusA(), 3);
  Quaternion orientation;
  car->GetGroundOrientation(orientation);
  // A quaternion and its negative describe the same rotation, so only the size of w is compared; 1
  // means no turn.
  EXPECT_NEAR(std::fabs(orientation.w), 1.0f, 1e-5f);
  engine.ReleaseCar(car);
}

TEST_F(Cars, TwoWheelsOfFourOverGroundGiveTheMeanOfTheirNormals) {
  cCarTemplate carTemplate;
  // Wheels at the four corners x = ±1, z = ±1. The slabs lie only under the two at z = 1, so the
  // other two find no ground and must not pull the mean towards upright.
  carTemplate.AddWheel(-1, 0, 1, 0);
  carTemplate.AddWheel(1, 0, 1, 0);
  carTemplate.AddWheel(-1, 0, -1, 0);
  carTemplate.AddWheel(1, 0, -1, 0);
  Slab(-1, 1, 0.3f);
  Slab(1, 1, 0.1f);
  IPhysicCar* car = Restored(carTemplate);
  car->UpdateGround(0, 0);
  Matrix44 ground;
  car->GetGroundMatrix(ground);
  // The second row of the matrix is the car's up axis.
  const CVector up(ground._21, ground._22, ground._23);
  // The mean of the two slabs' normals (their up axes turned 0.3 and 0.1 about z).
  CVector a, b;
  Quaternion turn;
  turn.SetAxisAngle(CVector(0, 0, 1), 0.3f).RotateVector(a, CVector(0, 1, 0));
  turn.SetAxisAngle(CVector(0, 0, 1), 0.1f).RotateVector(b, CVector(0, 1, 0));
  // For equal weights the mean of directions turned by 0.3 and 0.1 points along a turn of 0.2, so
  // after normalizing x has a size of about 0.199 and y is about 0.980.
  CVector unit = (a + b) * 0.5f;
  unit.Normalize();
  // Makes sure that the expected axis is clearly tilted; a car left upright, with x = 0, could
  // then not pass the comparison below.
  ASSERT_GT(std::fabs(unit.x), 0.1f);
  EXPECT_NEAR(up.x, unit.x, 0.01f);
  EXPECT_NEAR(up.y, unit.y, 0.01f);
  EXPECT_NEAR(up.z, 0.0f, 0.01f);
  engine.ReleaseCar(car);
}

}  // namespace

namespace {

TEST_F(Decorations, AnObjectOutlivingItsSceneLetsGoOfWhatTheSceneTookAlong) {
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  IPhysicDecoration* decoration = Bound(engine.CreateDecoration(&decorationTemplate), &user);
  engine.ActivateDecoration(decoration);
  ASSERT_NE(decoration->GetPartBody(0), nullptr);
  // Takes the scene away while the decoration is still active and has a body in it.
  engine.ReleaseScene();
  EXPECT_EQ(decoration->GetPartBody(0), nullptr);
  // 133 bytes: the name, one part and a body block reduced to its size word, as there is no body
  // left to save. Releasing the decoration afterwards must work without the scene.
  EXPECT_EQ(decoration->GetSavedSize(), 106 + 11 + 12 + 4);
  engine.ReleaseDecoration(decoration);
}

}  // namespace

namespace {

TEST_F(Decorations, CookedBytesTheLayerCannotReadCountAsAbsentAndTheVerticesAreUsed) {
  // A template of its own, since the one in the fixture already has a part shape built from plain
  // vertices.
  cDecorationTemplate cooked{&engine};
  const int32_t body = cooked.AddBody("box", 0, 0, 0, 0, 0, 0, 1, 1.0f, 2);
  const std::vector<CVector> corners = CubeCorners(0.5f);
  const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Both the eight corners and the unreadable bytes are given, so the layer has something to fall
  // back on.
  cooked.AddBodyCookedConvex(body, 0, "shape", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 1, 8, corners.data(), sizeof junk,
                             junk);
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  IPhysicDecoration* decoration = Bound(engine.CreateDecoration(&cooked), &user);
  engine.ActivateDecoration(decoration);
  IPhysicRigidBody* part = decoration->GetPartBody(0);
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(part->IsActive());
  // One shape and a width of about 1, twice the 0.5 of the corners, show that the vertices were
  // used. The tolerance of 0.1 leaves room for the collision margin that Bullet adds.
  EXPECT_EQ(part->GetShapeCount(), 1);
  Aabb bounds;
  part->GetBounds(bounds);
  EXPECT_NEAR(bounds.max.x - bounds.min.x, 1.0f, 0.1f);
  engine.EndOutput();
  EXPECT_EQ(Lines("physics.log").back(), "Error - bad cooked convex: the layer cannot read its bytes; its vertices are used");
  engine.ReleaseDecoration(decoration);
}

}  // namespace

namespace {

TEST_F(Decorations, TheResourceDumpNamesTheDecorationOfAPartBody) {
  RecordingUser user(PHYSIC_STATE_DYNAMIC);
  IPhysicDecoration* decoration = Bound(engine.CreateDecoration(&decorationTemplate), &user);
  // Replaces the default name before the dump, so that the line can only match through this
  // object's name.
  decoration->SetName("crate");
  engine.ActivateDecoration(decoration);
  ASSERT_EQ(engine.DumpResources(), 0);
  const std::vector<std::string> lines = Lines("physics_resources.log");
  ASSERT_FALSE(lines.empty());
  // No simulation has run, so the body still stands at the position that Bound gave it. Only the
  // end of the line is searched for; what precedes the state is left open.
  EXPECT_NE(lines[0].find(", dynamic, CVector( 5.000000, 10.000000, 0.000000 )\tpart of: crate"), std::string::npos)
      << lines[0];
  engine.ReleaseDecoration(decoration);
}

}  // namespace
